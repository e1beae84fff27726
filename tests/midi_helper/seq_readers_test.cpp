#include "midi_helper/seq_readers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace norv {
namespace {

TEST(SeqReaders, WhatIsKeptReadsBackAndAnythingElseIsRefused)
{
    SeqReaders kept{130, "Norv Studio iPad", {{129, 0, "WINE midi driver", "WINE ALSA Input"}, {14, 0, "Midi Through", "Tab\there"}}};
    const auto back = SeqReaders::parse(kept.format());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sourceClient, 130);
    EXPECT_EQ(back->sourceName, "Norv Studio iPad");
    // A name that would not survive the file's separators is not kept.
    EXPECT_EQ(back->readers, (std::vector<SeqReaders::Reader>{kept.readers.front()}));
    for (const char* text : {"", "norv-seq-readers 1\n", "norv-seq-readers 2\n130\tNorv\n", "norv-seq-readers 1\n130\tNorv",
                             "norv-seq-readers 1\n130\tNorv\n300\t0\ta\tb\n", "norv-seq-readers 1\n130\tNorv\n1\t0\ta\n"})
        EXPECT_FALSE(SeqReaders::parse(text)) << text;
}

TEST(SeqReaders, KeptOnlyInTheUsersOwnClosedFolderUntilReplacedOrRemoved)
{
    char pattern[] = "/tmp/norv-runtime-XXXXXX";
    const std::string runtime = ::mkdtemp(pattern);
    const char* was = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = was ? was : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    ::chmod(runtime.c_str(), 0755);
    EXPECT_FALSE(SeqReadersFile::of("Norv"));
    ::chmod(runtime.c_str(), 0700);
    const SeqReadersFile file = SeqReadersFile::of("Norv");
    const std::string path = file.path();
    EXPECT_EQ(path, runtime + "/norv-bridge/sequencer-readers.Norv");
    // Each source its own file in the same folder, whatever its name: never another's, the old
    // shared file's or one being written.
    const std::string folder = runtime + "/norv-bridge/";
    std::set<std::string> names{"sequencer-readers", "sequencer-readers.Norv.new"};
    for (const std::string& name : std::vector<std::string>{"Norv", "Pad", "", "/", "..", "../x", "Norv.new", "Norv%2Enew", "Café", std::string(63, '.')}) {
        const std::string named = SeqReadersFile::of(name).path();
        ASSERT_EQ(named.substr(0, folder.size()), folder) << name;
        const std::string file = named.substr(folder.size());
        EXPECT_EQ(file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.%"), std::string::npos) << file;
        EXPECT_LE(file.size(), 255u) << file;
        EXPECT_TRUE(names.insert(file).second) << file;
    }

    const SeqReaders kept{128, "Norv", {{129, 0, "WINE midi driver", "WINE ALSA Input"}}};
    ASSERT_TRUE(file.keep(kept));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Read at start, it stays until the end replaces or removes it.
    for (int start = 0; start < 2; ++start) {
        const auto read = file.read();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->readers, kept.readers);
    }
    file.forget();
    EXPECT_FALSE(file.read());

    // Whatever stands in its place goes at start, or no record could be kept there: a link (not
    // followed: what it names stays), a FIFO, an empty folder. One with something in it stays
    // whole, and standard error says so.
    std::ofstream(runtime + "/elsewhere") << kept.format();
    for (const std::function<int()>& plant : std::vector<std::function<int()>>{
             [&] { return ::symlink((runtime + "/elsewhere").c_str(), path.c_str()); },
             [&] { return ::mkfifo(path.c_str(), 0600); }, [&] { return ::mkdir(path.c_str(), 0700); }}) {
        ASSERT_EQ(plant(), 0);
        EXPECT_FALSE(file.read());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
    EXPECT_TRUE(std::filesystem::exists(runtime + "/elsewhere"));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    std::ofstream(path + "/inside") << kept.format();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(file.read());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(path + " could not be removed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path + "/inside"));
    std::filesystem::remove_all(path);

    // The folder is held from the start: another put in its place later (a link to elsewhere) is
    // neither read, emptied nor written.
    ASSERT_TRUE(file.keep(kept));
    std::filesystem::rename(runtime + "/norv-bridge", runtime + "/held");
    std::filesystem::create_directory(runtime + "/other");
    std::ofstream(runtime + "/other/sequencer-readers.Norv") << SeqReaders{130, "Norv", kept.readers}.format();
    std::filesystem::create_directory_symlink("other", runtime + "/norv-bridge");
    const auto fromHeld = file.read();
    ASSERT_TRUE(fromHeld);
    EXPECT_EQ(fromHeld->sourceClient, 128);
    ASSERT_TRUE(file.keep(kept));
    auto clientAt = [](const std::string& at) {
        std::stringstream text;
        text << std::ifstream(at).rdbuf();
        return SeqReaders::parse(text.str()).value_or(SeqReaders{}).sourceClient;
    };
    EXPECT_EQ(clientAt(runtime + "/held/sequencer-readers.Norv"), 128);
    EXPECT_EQ(clientAt(runtime + "/other/sequencer-readers.Norv"), 130);

    if (was)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

} // namespace
} // namespace norv
