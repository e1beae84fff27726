#pragma once
// The built helper on the ALSA sequencer (the kernel's, or the stand-in of the test binary's own
// namespace), keeping what it remembers in a runtime folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/midi_helper/seq_namespace.h"
#include "support/midi_helper/sequencer_reader.h"
#include "tests/support/midi_helper/helper_process.h"

namespace norv::test {

// A JACK server name nobody runs.
inline const std::string kNoJack = "norv-test-absent-" + std::to_string(::getpid());

class HelperOnSequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const SequencerSetup& setup = sequencerSetup();
        if (!setup.available)
            GTEST_SKIP() << setup.reason;
        char pattern[] = "/tmp/norv-seq-runtime-XXXXXX";
        runtime = ::mkdtemp(pattern);
    }
    void TearDown() override
    {
        if (!runtime.empty())
            std::filesystem::remove_all(runtime);
    }

    // The helper on the sequencer, keeping what it remembers in a runtime folder of the test's own.
    std::unique_ptr<HelperProcess> start(const std::vector<std::string>& arguments = {},
                                         HelperProcess::Launch launch = {})
    {
        launch.environment = {"NORV_MIDI_BACKEND=alsa", "XDG_RUNTIME_DIR=" + runtime};
        auto helper = std::make_unique<HelperProcess>(arguments, kNoJack, launch);
        ready = helper->waitFor("ready");
        return helper;
    }

    // A reader connected to the input Wine lists under `name`, the first or (`second`) the second
    // of that name.
    std::unique_ptr<SequencerReader> reader(const std::string& name, bool neverRead = false, bool second = false)
    {
        auto reader = std::make_unique<SequencerReader>();
        for (const auto& input : reader->listInputs())
            if (input.name == name && !std::exchange(second, false) && reader->open(input, neverRead))
                return reader;
        ADD_FAILURE() << "no input \"" << name << "\" to open: " << reader->error();
        return nullptr;
    }

    // The first "pong" that `done` accepts, or the last within a bound.
    nlohmann::json pongWhen(HelperProcess& helper, const std::function<bool(const nlohmann::json&)>& done)
    {
        nlohmann::json pong = nlohmann::json::object();
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !done(pong) && std::chrono::steady_clock::now() < until;) {
            helper.writeLine("ping");
            pong = helper.waitFor("pong").value_or(nlohmann::json::object());
        }
        return pong;
    }

    std::string runtime;
    std::optional<nlohmann::json> ready;
};

} // namespace norv::test
