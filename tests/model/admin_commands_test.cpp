// The admin requests as the engine reads them: path, arguments and the notice after confirmation.
#include "model/admin_commands.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using nlohmann::json;

// The label is the notice shown after confirmation, and an empty label means none. Arguments
// travel as a JSON array, here holding one object with enabled and refresh_hz.
TEST(AdminCommands, MonitorFramesCarryNoNotice) {
    EXPECT_EQ(AdminCommands::configureMidiMonitor(true, 20),
              (AdminCommand{"/admin/midi-monitor/configure", json::parse(R"([{"enabled":true,"refresh_hz":20}])"), ""}));
    EXPECT_EQ(AdminCommands::clearMidiMonitor(), (AdminCommand{"/admin/midi-monitor/clear", json::array(), ""}));
}

// Without a track, the id and index are null and the name is empty. With a track, its live id,
// name and index follow the device id in that order.
TEST(AdminCommands, RoutingSendsTheTrackAsIdNameAndIndexWithNullsForNone) {
    EXPECT_EQ(AdminCommands::assignTrack("pad", std::nullopt),
              (AdminCommand{"/admin/device/track/assign", json::parse(R"(["pad", null, "", null])"), "Assignment saved"}));
    LiveTrack track;
    track.liveId = 7;
    track.name = "Keys";
    track.index = 2;
    EXPECT_EQ(AdminCommands::assignTrack("pad", track).args, json::parse(R"(["pad", 7, "Keys", 2])"));
    // The policy goes as a one-element array holding its adminPayload.
    EXPECT_EQ(AdminCommands::routingPolicy(DeviceRoutingPolicy{}),
              (AdminCommand{"/admin/device/routing/policy", json::array({DeviceRoutingPolicy{}.adminPayload()}),
                            "Routing policy saved"}));
    EXPECT_EQ(AdminCommands::clearTrackAssignments(),
              (AdminCommand{"/admin/device/track/clear_all", json::array(), "Assignments cleared"}));
}

// deviceAccess returns an optional. Allow with the fingerprint required appends it as a third
// argument, and allow without the requirement leaves it out. A required but empty or absent
// fingerprint yields no command at all.
TEST(AdminCommands, DeviceAccessNamesTheActionAndCarriesTheFingerprintOnlyForARequiredAllow) {
    const std::optional<std::string> print = "ab12";
    EXPECT_EQ(AdminCommands::deviceAccess("pad", DeviceAccessAction::allow, print, true),
              (AdminCommand{"/admin/device/access", json::parse(R"(["pad", "allow", "ab12"])"), "Device allowed"}));
    EXPECT_EQ(AdminCommands::deviceAccess("pad", DeviceAccessAction::allow, print, false)->args,
              json::parse(R"(["pad", "allow"])"));
    EXPECT_FALSE(AdminCommands::deviceAccess("pad", DeviceAccessAction::allow, std::string(), true));
    EXPECT_FALSE(AdminCommands::deviceAccess("pad", DeviceAccessAction::allow, std::nullopt, true));
    const std::pair<DeviceAccessAction, std::string> others[] = {{DeviceAccessAction::pair, "Pairing allowed"},
                                                                 {DeviceAccessAction::disconnect, "Device disconnected"},
                                                                 {DeviceAccessAction::forget, "Access revoked"}};
    // Pair, disconnect and forget send only the device id and the action's raw value, even when a
    // fingerprint is given and required.
    for (const auto& [action, label] : others) {
        const auto command = AdminCommands::deviceAccess("pad", action, print, true);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->args, json::array({"pad", std::string(action.rawValue())}));
        EXPECT_EQ(command->label, label);
    }
}

TEST(AdminCommands, DeviceRecordsAndEngineWideRequests) {
    EXPECT_EQ(AdminCommands::archiveDevice("pad", true),
              (AdminCommand{"/admin/device/archive", json::parse(R"(["pad", true])"), "Device archived"}));
    EXPECT_EQ(AdminCommands::archiveDevice("pad", false).label, "Device restored");
    // The new name is passed untouched, surrounding whitespace included.
    EXPECT_EQ(AdminCommands::renameDevice("pad", " Stage\t"),
              (AdminCommand{"/admin/device/rename", json::parse(R"(["pad", " Stage\t"])"), "Rename requested"}));
    // The ids to clean keep their given order but only where they also appear in the second list,
    // and each one missing there is counted as kept. So {b, a, x} against {a, b} sends [b, a] with
    // 2 cleaned and 1 kept.
    EXPECT_EQ(AdminCommands::cleanDevices({"b", "a", "x"}, {"a", "b"}),
              (AdminCommand{"/admin/devices/clean", json::parse(R"([["b", "a"]])"),
                            "2 device records cleaned · 1 kept, changed meanwhile"}));
    // With nothing kept the label drops the counts; with nothing left to clean there is no
    // command.
    EXPECT_EQ(AdminCommands::cleanDevices({"a"}, {"a", "b"})->label, "Device records cleaned");
    EXPECT_FALSE(AdminCommands::cleanDevices({"x"}, {"a"}));
    EXPECT_EQ(AdminCommands::resetPairing(), (AdminCommand{"/admin/pairing/reset", json::array(), "Pairing reset"}));
    EXPECT_EQ(AdminCommands::pushDeviceSettings("all"),
              (AdminCommand{"/admin/ui_preferences/push", json::parse(R"(["all"])"), "Settings transfer requested"}));
    EXPECT_EQ(AdminCommands::reconnectMidi(),
              (AdminCommand{"/admin/midi/reconnect", json::array(), "MIDI reconnection requested"}));
    // The label says whether detailed capture starts or stops.
    EXPECT_EQ(AdminCommands::configureDiagnostics(true),
              (AdminCommand{"/admin/diagnostics/configure", json::parse("[true]"), "Detailed capture started"}));
    EXPECT_EQ(AdminCommands::configureDiagnostics(false).label, "Detailed capture stopped");
}

}  // namespace
}  // namespace norv
