#include "midi_helper/seq_readers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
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
    // A section for each address a source of the name ended at; a record of one section is what
    // earlier helpers wrote.
    const SeqReaders kept{130, "Norv Studio iPad", {{129, 0, "WINE midi driver", "WINE ALSA Input"}, {14, 0, "Midi Through", "Tab\there"}}};
    const SeqReaders beside{131, "Norv Studio iPad", {{14, 0, "Midi Through", "Midi Through Port-0"}}};
    const auto back = SeqReaders::parse(SeqReaders::format({kept, beside}));
    ASSERT_TRUE(back);
    // A name that would not survive the file's separators is not kept.
    EXPECT_EQ(*back, (std::vector<SeqReaders>{{130, "Norv Studio iPad", {kept.readers.front()}}, beside}));
    EXPECT_EQ(SeqReaders::parse("norv-seq-readers 1\n130\tNorv\n129\t0\tWINE midi driver\tWINE ALSA Input\n"),
              (std::vector<SeqReaders>{{130, "Norv", {kept.readers.front()}}}));
    for (const char* text : {"", "norv-seq-readers 1\n", "norv-seq-readers 2\n130\tNorv\n", "norv-seq-readers 1\n130\tNorv",
                             "norv-seq-readers 1\n130\tNorv\n300\t0\ta\tb\n", "norv-seq-readers 1\n130\tNorv\n1\t0\ta\n",
                             "norv-seq-readers 1\n1\t0\ta\tb\n130\tNorv\n"})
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
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SeqReadersFile::of("Norv"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "NorvMIDIHelper: the programs reading the output port are not kept for the next start: " + runtime + " is not a folder of the user's own closed to others.\n");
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
    const SeqReaders beside{130, "Norv", {{14, 0, "Midi Through", "Midi Through Port-0"}}};
    ASSERT_TRUE(file.update(kept));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Read at start, it stays until an end changes it. An end changes only its own address's
    // readers (a helper of the same name beside it, with none or its own), and a record left
    // empty goes.
    std::vector<SeqReaders> expected{kept};
    for (const auto& [end, left] : std::vector<std::pair<SeqReaders, std::vector<SeqReaders>>>{
             {{130, "Norv", {}}, {kept}}, {beside, {kept, beside}}, {{128, "Norv", {}}, {beside}}, {{130, "Norv", {}}, {}}}) {
        EXPECT_EQ(file.read(), expected);
        EXPECT_TRUE(file.update(end));
        expected = left;
    }
    EXPECT_TRUE(file.read().empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    // Whatever stands in its place goes at start, or no record could be kept there: a link (not
    // followed: what it names stays), a FIFO, an empty folder. One with something in it stays
    // whole, and standard error says so.
    std::ofstream(runtime + "/elsewhere") << SeqReaders::format({kept});
    for (const std::function<int()>& plant : std::vector<std::function<int()>>{
             [&] { return ::symlink((runtime + "/elsewhere").c_str(), path.c_str()); },
             [&] { return ::mkfifo(path.c_str(), 0600); }, [&] { return ::mkdir(path.c_str(), 0700); }}) {
        ASSERT_EQ(plant(), 0);
        EXPECT_TRUE(file.read().empty());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
    EXPECT_TRUE(std::filesystem::exists(runtime + "/elsewhere"));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    std::ofstream(path + "/inside") << SeqReaders::format({kept});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(file.read().empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(path + " could not be removed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path + "/inside"));
    std::filesystem::remove_all(path);

    // The folder is held from the start: another put in its place later (a link to elsewhere) is
    // neither read, emptied nor written.
    ASSERT_TRUE(file.update(kept));
    std::filesystem::rename(runtime + "/norv-bridge", runtime + "/held");
    std::filesystem::create_directory(runtime + "/other");
    std::ofstream(runtime + "/other/sequencer-readers.Norv") << SeqReaders::format({beside});
    std::filesystem::create_directory_symlink("other", runtime + "/norv-bridge");
    EXPECT_EQ(file.read(), std::vector<SeqReaders>{kept});
    const SeqReaders changed{128, "Norv", beside.readers};
    ASSERT_TRUE(file.update(changed));
    auto recordAt = [](const std::string& at) {
        std::stringstream text;
        text << std::ifstream(at).rdbuf();
        return SeqReaders::parse(text.str()).value_or(std::vector<SeqReaders>{});
    };
    EXPECT_EQ(recordAt(runtime + "/held/sequencer-readers.Norv"), std::vector<SeqReaders>{changed});
    EXPECT_EQ(recordAt(runtime + "/other/sequencer-readers.Norv"), std::vector<SeqReaders>{beside});

    // Ends take turns with the record: one that waits past its bound for another's changes
    // nothing, and says what a start at its address connects then.
    const UniqueFd turn(::open((runtime + "/held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(turn.get(), LOCK_EX), 0);
    ::testing::internal::CaptureStderr();
    const auto from = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.update({128, "Norv", {}}));
    EXPECT_GE(std::chrono::steady_clock::now() - from, SeqReadersFile::kLockBound);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "NorvMIDIHelper: " + path + " could not be removed (another helper's end held it for 1 s): it still names what an earlier end kept, which a helper started again at client 128 connects again: 14:0 (Midi Through:Midi Through Port-0); of those, no longer reading the output port now but connected again all the same: 14:0 (Midi Through:Midi Through Port-0).\n");
    EXPECT_EQ(recordAt(runtime + "/held/sequencer-readers.Norv"), std::vector<SeqReaders>{changed});

    if (was)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

} // namespace
} // namespace norv
