/*
 * Checks the display rules of the model types against fixed examples: device transport labels and
 * platform symbols, hashing that follows equality, revoked-device text and lookup, the live-link
 * idle limit, locale-free text rules, settings titles and result labels, section raw values and
 * connection-state equality. Each test builds its own values. The one process-wide state touched
 * is ICU's default locale, which the text-rules test switches to Turkish and then restores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "model/admin_connection_state.h"
#include "model/bridge_device.h"
#include "model/bridge_health.h"
#include "model/bridge_section.h"
#include "model/device_access_snapshot.h"
#include "model/shared_device_settings.h"
#include "model/text_rules.h"

#include <unicode/locid.h>

namespace norv {
namespace {

using nlohmann::json;

// A device with the fixed id d1 whose connection and transports vary per case.
BridgeDevice device(bool connected, std::optional<std::string> active,
                    std::optional<std::string> last) {
    BridgeDevice d;
    d.deviceId = "d1";
    d.connected = connected;
    d.activeTransport = std::move(active);
    d.lastTransport = std::move(last);
    return d;
}

// A connected device shows its active transport, and a disconnected one its last transport
// prefixed LAST. Names match ignoring case, so wifi and WiFi both read WI-FI. When the needed
// transport is absent, the label falls back to CONNECTED or OFFLINE, even if the other one is set.
TEST(BridgeDeviceTest, TransportLabelUsesTheTransportOfItsState) {
    EXPECT_EQ(device(true, "USB", std::nullopt).transportLabel(), "USB");
    EXPECT_EQ(device(true, "wifi", "usb").transportLabel(), "WI-FI");
    EXPECT_EQ(device(true, "Bluetooth", std::nullopt).transportLabel(), "BLUETOOTH");
    EXPECT_EQ(device(true, std::nullopt, "usb").transportLabel(), "CONNECTED");
    EXPECT_EQ(device(false, "usb", "WiFi").transportLabel(), "LAST WI-FI");
    EXPECT_EQ(device(false, std::nullopt, "usb").transportLabel(), "LAST USB");
    EXPECT_EQ(device(false, std::nullopt, "BLUETOOTH").transportLabel(), "LAST BLUETOOTH");
    EXPECT_EQ(device(false, "usb", std::nullopt).transportLabel(), "OFFLINE");
    // Spellings outside the known set, an untrimmed name and the empty string all fall back as
    // well.
    for (const char* odd : {"wi-fi", " usb", "ethernet", ""}) {
        EXPECT_EQ(device(true, odd, std::nullopt).transportLabel(), "CONNECTED") << odd;
        EXPECT_EQ(device(false, std::nullopt, odd).transportLabel(), "OFFLINE") << odd;
    }
}

TEST(BridgeDeviceTest, PlatformSymbols) {
    // A platform containing ios in any case gives ipad, and that check comes before android, as
    // the last case shows; anything else, empty included, gives display.
    const auto symbol = [](const char* platform) {
        BridgeDevice d;
        d.platform = platform;
        return d.platformSymbol();
    };
    EXPECT_EQ(symbol("iOS"), "ipad");
    EXPECT_EQ(symbol("iOS 17.4"), "ipad");
    EXPECT_EQ(symbol("iPadOS"), "display");  // "ipados" holds no "ios"
    EXPECT_EQ(symbol("Android 14"), "rectangle.portrait");
    EXPECT_EQ(symbol("macOS"), "display");
    EXPECT_EQ(symbol(""), "display");
    EXPECT_EQ(symbol("android-ios bridge"), "ipad");
}

TEST(BridgeDeviceTest, HashFollowsEquality) {
    BridgeDevice a = device(true, "wifi", std::nullopt);
    a.linkQuality = DeviceLinkQuality{.window = 10, .fresh = true, .ageMs = 100.0};
    BridgeDevice b = a;
    // Equal copies hash alike. A 1 ms change in link quality makes the copies unequal and is
    // expected to change the hash as well.
    EXPECT_EQ(std::hash<BridgeDevice>{}(a), std::hash<BridgeDevice>{}(b));
    b.linkQuality->ageMs = 101.0;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<BridgeDevice>{}(a), std::hash<BridgeDevice>{}(b));
    // Absent and empty differ in the hash too.
    BridgeDevice c = a;
    c.activeAddresses.emplace();
    EXPECT_NE(std::hash<BridgeDevice>{}(a), std::hash<BridgeDevice>{}(c));

    // Two endpoints differing only in name share an id yet stay unequal, so the set keeps both and
    // collapses only the repeated e1.
    const MidiEndpoint e1{
        .role = "instrument", .name = "A", .sourceUniqueId = 1234, .destinationUniqueId = 1};
    MidiEndpoint e2 = e1;
    e2.name = "B";
    EXPECT_EQ(e1.id(), e2.id());
    EXPECT_NE(e1, e2);
    const std::unordered_set<MidiEndpoint> endpoints{e1, e2, e1};
    EXPECT_EQ(endpoints.size(), 2u);
}

// With neither label nor reference, the name falls back and the details show the raw device id.
TEST(RevokedDeviceTest, DisplayValues) {
    RevokedDevice r{.deviceId = "dev-9"};
    EXPECT_EQ(r.displayName(), "Unknown device");
    EXPECT_EQ(r.details(), "dev-9");
    EXPECT_EQ(r.platformSymbol(), "display");

    // The label is trimmed of surrounding whitespace, non-breaking space included, and a label of
    // whitespace only counts as none.
    r.deviceLabel = "  Studio iPad \n";
    EXPECT_EQ(r.displayName(), "Studio iPad");
    r.deviceLabel = " \u00a0\t\n";
    EXPECT_EQ(r.displayName(), "Unknown device");

    // Details join model, uppercased platform and reference-or-id with " · ". A platform equal to
    // Unknown in any case is left out.
    r.deviceModel = "Pad 7";
    r.platform = "ios";
    EXPECT_EQ(r.details(), "Pad 7 · IOS · dev-9");
    EXPECT_EQ(r.platformSymbol(), "ipad");
    r.platform = "Unknown";
    r.deviceReference = "";
    EXPECT_EQ(r.details(), "Pad 7");  // an empty reference hides the id as well
    r.deviceReference = "NB-9";
    // A model equal to unknown in any case is dropped as well.
    r.deviceModel = "UNKNOWN";
    r.platform = " unknown";
    EXPECT_EQ(r.details(), " UNKNOWN · NB-9");  // no trimming before the comparison
    r.platform = "Android";
    EXPECT_EQ(r.platformSymbol(), "rectangle.portrait");
    // Uppercasing handles accented letters, so é becomes É.
    r.platform = "élan os";
    EXPECT_EQ(r.details(), "ÉLAN OS · NB-9");
}

TEST(BridgeHealthTest, LiveLinkedOnlyWhileTheRemoteScriptWasHeardUnderFiveSeconds) {
    BridgeHealth health;
    EXPECT_FALSE(health.liveLinked());
    // Linked only for idle times from 0 up to but not including 5 seconds. A fresh BridgeHealth,
    // exactly 5, longer times and NaN all read as unlinked.
    for (const double idle : {0.0, 4.999}) {
        health.remoteScriptIdleSeconds = idle;
        EXPECT_TRUE(health.liveLinked()) << idle;
    }
    for (const double idle : {5.0, 12.0, std::nan("")}) {
        health.remoteScriptIdleSeconds = idle;
        EXPECT_FALSE(health.liveLinked()) << idle;
    }
}

// Case mapping and the case-insensitive match are fixed rules: a Turkish desktop reads "IOS" and
// finds "instrument" by "INSTRUMENT", as every other does.
TEST(TextRulesTest, CaseRulesIgnoreTheLocaleAndCanonicalEquivalence) {
    // The default locale is process-wide, so it is saved here and restored before the equivalence
    // checks.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    EXPECT_EQ(text_rules::uppercased("ios 17"), "IOS 17");
    EXPECT_EQ(text_rules::uppercased("überpage"), "ÜBERPAGE");
    EXPECT_EQ(text_rules::lowercased("ÜNKNOWN"), "ünknown");
    EXPECT_TRUE(text_rules::containsIgnoringCase("instrument", "INSTRUMENT"));
    EXPECT_TRUE(text_rules::containsIgnoringCase("Café instrument", "INSTRUMENT"));  // folded by ICU
    icu::Locale::setDefault(saved, status);

    // Canonical equality treats precomposed é and e with a combining acute as one but stays
    // case-sensitive; canonicalKey gives both forms the same key.
    EXPECT_TRUE(text_rules::canonicallyEqual("Caf\u00e9", "Cafe\u0301"));
    EXPECT_FALSE(text_rules::canonicallyEqual("Cafe", "Caf\u00e9"));
    EXPECT_FALSE(text_rules::canonicallyEqual("cafe", "Cafe"));
    EXPECT_EQ(text_rules::canonicalKey("Cafe\u0301"), text_rules::canonicalKey("Caf\u00e9"));
}

TEST(DeviceAccessSnapshotTest, RevokedDeviceLookup) {
    // An empty list, an unknown id, or an id differing only in case yields a record holding just
    // the requested id. With duplicates, the first match wins.
    DeviceAccessSnapshot access;
    EXPECT_EQ(access.revokedDevice("x"), RevokedDevice{.deviceId = "x"});
    access.revokedDevices = std::vector<RevokedDevice>{{.deviceId = "a", .deviceLabel = "first"},
                                                       {.deviceId = "b"},
                                                       {.deviceId = "a", .deviceLabel = "second"}};
    EXPECT_EQ(access.revokedDevice("a").deviceLabel, "first");
    EXPECT_EQ(access.revokedDevice("A"), RevokedDevice{.deviceId = "A"});
}

TEST(SharedDeviceSettingsTest, ProfileTitles) {
    // Known scopes map to page names, matched in exact case only. Any other scope is uppercased,
    // and empty stays empty.
    const auto title = [](const char* scope) {
        return SharedDeviceSettingsProfile{.scope = scope}.title();
    };
    EXPECT_EQ(title("all"), "ALL PAGES + APP");
    EXPECT_EQ(title("instrument"), "PLAY");
    EXPECT_EQ(title("tracks"), "SET");
    EXPECT_EQ(title("repeatPage"), "REPEAT");
    EXPECT_EQ(title("Instrument"), "INSTRUMENT");
    EXPECT_EQ(title("mixer"), "MIXER");
    EXPECT_EQ(title("überpage"), "ÜBERPAGE");
    EXPECT_EQ(title(""), "");
}

TEST(SharedDeviceSettingsTest, ResultLabels) {
    using R = SharedDeviceSettingsResult;
    // A zero total means no compatible devices, whatever the other counts. Otherwise the applied
    // count leads, and the failed and timed-out parts are added only when nonzero or set.
    EXPECT_EQ(R{}.label(), "");
    EXPECT_EQ((R{.total = 0, .applied = 2, .failed = 3, .timedOut = true}).label(),
              "No compatible devices connected");
    EXPECT_EQ((R{.total = 3, .applied = 2, .failed = 1, .timedOut = true}).label(),
              "2 / 3 devices applied · 1 failed · Response timed out");
    EXPECT_EQ((R{.total = 3}).label(), "0 / 3 devices applied");
    EXPECT_EQ((R{.total = 3, .applied = 3, .failed = 0, .timedOut = false}).label(),
              "3 / 3 devices applied");
    // An empty object decodes to the defaults, and a timed_out of the wrong type throws
    // AdminDecodeError.
    EXPECT_EQ(R::decode(json::object()), R{});
    EXPECT_THROW(R::decode({{"timed_out", "no"}}), AdminDecodeError);
}

TEST(BridgeSectionTest, RawValuesTitlesAndSymbols) {
    // Eight sections with midiMonitor at index 5, each raw value round-tripping through fromRaw.
    // The capitalised Overview and the empty string are not raw values.
    ASSERT_EQ(BridgeSection::allCases().size(), 8u);
    EXPECT_EQ(BridgeSection::allCases()[5], BridgeSection::midiMonitor);
    for (const BridgeSection section : BridgeSection::allCases()) {
        EXPECT_EQ(BridgeSection::fromRaw(section.rawValue()), section);
    }
    EXPECT_EQ(BridgeSection(BridgeSection::live).title(), "Ableton Live");
    EXPECT_EQ(BridgeSection(BridgeSection::logs).title(), "Diagnostics");
    EXPECT_EQ(BridgeSection(BridgeSection::logs).symbol(), "text.alignleft");
    EXPECT_EQ(BridgeSection(BridgeSection::deviceSettings).rawValue(), "deviceSettings");
    EXPECT_EQ(BridgeSection::fromRaw("midiMonitor"), BridgeSection::midiMonitor);
    EXPECT_FALSE(BridgeSection::fromRaw("Overview").has_value());
    EXPECT_FALSE(BridgeSection::fromRaw("").has_value());
}

// A disconnected state carries its reason into equality, so even an empty reason keeps it apart
// from stopped.
TEST(AdminConnectionStateTest, EqualityComparesReasons) {
    EXPECT_NE(AdminConnectionState::disconnected("a"), AdminConnectionState::disconnected("b"));
    EXPECT_EQ(AdminConnectionState::disconnected("a"), AdminConnectionState::disconnected("a"));
    EXPECT_EQ(AdminConnectionState::stopped(), AdminConnectionState::stopped());
    EXPECT_NE(AdminConnectionState::disconnected(""), AdminConnectionState::stopped());
    EXPECT_TRUE(AdminConnectionState::connected().isConnected());
    EXPECT_FALSE(AdminConnectionState::connecting().isConnected());
}

}  // namespace
}  // namespace norv
