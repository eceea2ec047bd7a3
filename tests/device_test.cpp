// The device layer seen from a script: device commands, device functions,
// capability variables and "FSCommand:" URLs, on the fake clock, fake
// device facts and a fake host (posted messages and request handlers).
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "allocation_sweep.h"
#include "cdb_fixture.h"
#include "host_fixture.h"
#include "device/device.h"
#include "device/object_store.h"
#include "movie/movie_player.h"
#include "platform/device_services.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "script/script_object.h"
#include "script_fixture.h"

namespace {

using vok::test::ActionBuilder;
using vok::test::ScriptFixture;
namespace op = vok::test::op;
namespace vp = vok::platform;
namespace vs = vok::script;

// The window the player is set up with; posted messages are checked against it.
constexpr vp::WindowHandle kWindow = 0x77;
// The device-command action code. command() and the later tests push the arguments and their count
// before it.
constexpr uint8_t kDeviceCommandAction = 0x2D;

// One pushed argument.
using Argument = std::function<void(ActionBuilder&)>;
Argument text(const std::string& s) { return [s](ActionBuilder& b) { b.pushString(s); }; }
Argument integer(int32_t n) { return [n](ActionBuilder& b) { b.pushInteger(n); }; }
Argument boolean(bool v) { return [v](ActionBuilder& b) { b.pushBoolean(v); }; }
Argument null() { return [](ActionBuilder& b) { b.pushNull(); }; }

// Widens each byte to one UTF-16 unit, which suits the ASCII paths used here.
std::u16string wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// UTC seconds of a calendar time.
int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Fills the tm fields one by one; timegm reads them as UTC, so the result does not depend on
    // the machine's time zone.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

// What the host's handlers were asked, in order.
struct Requests {
    // log gets one line per handler call, in the form the handlers below build. simChoice is what
    // chooseSimCard answers.
    std::vector<std::string> log;
    int simChoice = 1;
};

class Device : public ::testing::Test {
protected:
    // Sets up the fake clocks, an empty message queue, the device facts, the SIM count and the
    // handlers. Then the player is initialised and the services are attached to the fixture's
    // script context, which must exist.
    void SetUp() override {
        vp::useFakeClock(1000);
        vp::setFakeWallClock(utcSeconds(2026, 1, 5, 9, 5, 7), 0);
        vp::resetMessagesAndTimers();
        // Memory is known as 2048 free of 65536, the battery stands at 73, the locale is
        // en_US.UTF-8 and the platform is TestOS. Tests change fields of facts in place, and the
        // fake reads them through the pointer.
        facts = vp::DeviceFacts{true, {2048, 65536}, true, {73, vp::kPowerBattery}, "en_US.UTF-8", "TestOS"};
        vp::setFakeDeviceFacts(&facts);
        vp::setSimCardCount(1);
        installHandlers();
        vok::movie::moviePlayerInit(player, 0, kWindow);
        host.slot[VOK_HOST_WINDOW] = kWindow;
        ASSERT_NE(fixture.context, nullptr);
        ASSERT_TRUE(vok::device::attachDeviceServices(*fixture.context, &player, &host, screenSize));
    }

    // Detaches and releases in the reverse order of SetUp, and drains the queue so any message
    // payloads are freed. It then restores the platform fakes for the next test.
    void TearDown() override {
        vok::device::detachDeviceServices(*fixture.context);
        vok::movie::moviePlayerRelease(player);
        drainMessages();
        vp::setDeviceRequestHandlers(nullptr);
        vp::setFakeDeviceFacts(nullptr);
        vp::setSimCardCount(1);
        vp::useRealClock();
    }

    void installHandlers() {
        vp::DeviceRequestHandlers handlers{};
        handlers.context = &requests;
        // Each handler appends one line to the Requests log, such as "dial 12345 mode 7";
        // chooseSimCard also logs "choose" and returns simChoice.
        handlers.dial = [](void* c, const char* number, int mode) {
            static_cast<Requests*>(c)->log.push_back("dial " + std::string(number) + " mode " + std::to_string(mode));
        };
        handlers.sendSms = [](void* c, const char* number, const char* body) {
            static_cast<Requests*>(c)->log.push_back("sms " + std::string(number) + " " + body);
        };
        handlers.launch = [](void* c, int code) {
            static_cast<Requests*>(c)->log.push_back(std::string("launch ") + vp::phoneApplicationName(code));
        };
        handlers.messageBox = [](void* c, const char* body, const char* caption) {
            static_cast<Requests*>(c)->log.push_back("box " + std::string(body) + "|" + caption);
        };
        handlers.chooseSimCard = [](void* c) {
            Requests* r = static_cast<Requests*>(c);
            r->log.push_back("choose");
            return r->simChoice;
        };
        handlers.vibrate = [](void* c, int on, int off, int repeats) {
            static_cast<Requests*>(c)->log.push_back("vibrate " + std::to_string(on) + " " + std::to_string(off) + " " +
                                                     std::to_string(repeats));
        };
        handlers.stopVibrate = [](void* c) { static_cast<Requests*>(c)->log.push_back("stop vibrate"); };
        vp::setDeviceRequestHandlers(&handlers);
    }

    // A fixed 240 × 320 screen, which the LCD_width and LCD_height keys answer from.
    static bool screenSize(vok::movie::MoviePlayer*, int32_t* width, int32_t* height) {
        *width = 240;
        *height = 320;
        return true;
    }

    // Runs the device command action with these arguments (the name first)
    // and returns its result as "kind:text".
    std::string command(const std::vector<Argument>& arguments) {
        // Pushes "result" first, then the arguments from last to first so the name ends on top,
        // then the count. {text("GetLocaleTime"), text("v")} pushes "result", "v",
        // "GetLocaleTime", 2. The action leaves its answer, which kSetVariable stores in result.
        ActionBuilder b;
        b.pushString("result");
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) (*it)(b);
        b.pushInteger(static_cast<int32_t>(arguments.size())).op(kDeviceCommandAction).op(op::kSetVariable);
        fixture.run(b.finish());
        return resultText();
    }

    // Calls a global function by name and returns its value as "kind:text".
    std::string call(const std::string& name, const std::vector<Argument>& arguments) {
        // Same stack shape as command(), with the function name pushed after the count for
        // kCallFunction.
        ActionBuilder b;
        b.pushString("result");
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) (*it)(b);
        b.pushInteger(static_cast<int32_t>(arguments.size())).pushString(name).op(op::kCallFunction).op(op::kSetVariable);
        fixture.run(b.finish());
        return resultText();
    }

    std::string resultText() { return described("result"); }

    // A value as "kind:text"; "<missing>" for a variable never set.
    std::string describe(const vs::ActionValue& value) {
        // Undefined and null are spelled out directly. Any other kind is typeOfName, a colon and
        // the fixture's text for the value, such as "number:0".
        if (value.kind == vs::kUndefined) return "undefined:undefined";
        if (value.kind == vs::kNull) return "null:null";
        return std::string(vs::typeOfName(value)) + ":" + fixture.text(value);
    }
    std::string described(const char* name, vs::ScriptObject* object = nullptr) {
        // Looks up an own property of the given object, or of the root clip's object by default.
        vs::PropertyNode* node = vs::lookupOwn(object != nullptr ? object : fixture.root->object, name);
        return node != nullptr ? describe(node->value) : "<missing>";
    }

    std::vector<vp::Message> drainMessages() {
        std::vector<vp::Message> messages;
        vp::Message message;
        while (vp::nextMessage(&message)) {
            // Only a soft-key message with wParam 0 and a payload carries labels. They are copied
            // before releaseMessagePayload runs; after it, lParam is kept only for comparisons,
            // not read.
            if (message.message == vok::device::kMessageSoftKeys && message.wParam == 0 && message.lParam != 0) {
                auto* labels = reinterpret_cast<vok::device::SoftKeyLabels*>(message.lParam);
                // Either label may be missing (no memory for it).
                softKeys.push_back(std::u16string(labels->left != nullptr ? labels->left : u"-") + u"|" +
                                   std::u16string(labels->right != nullptr ? labels->right : u"-"));
            }
            vok::device::releaseMessagePayload(message);
            messages.push_back(message);
        }
        return messages;
    }

    ScriptFixture fixture;
    vok::movie::MoviePlayer player{};
    VokHostContext host{};
    vp::DeviceFacts facts{};
    Requests requests;
    // Label pairs seen by drainMessages, with "-" standing for a missing label.
    std::vector<std::u16string> softKeys;
};

TEST_F(Device, DatesAndTimesFollowTheLocalClockAcrossMonthAndYearEnds) {
    struct Case {
        int64_t utc;
        int32_t bias;   // UTC minus local, minutes
        const char* longDate;
        const char* shortDate;
        const char* time;
        int weekday;
    };
    // The bias is subtracted from UTC. So -60 turns 23:30 on the year's last day into 0:30 the
    // next day, and 300 turns 2:00:09 into 21:00:09 the day before. Weekdays count from Sunday as
    // 0.
    const Case cases[] = {
        {utcSeconds(2026, 1, 5, 9, 5, 7), 0, "January 5, 2026", "1/5/2026", "9:05:07", 1},
        // A negative bias is east of UTC: 23:30 UTC on New Year's Eve is already next year.
        {utcSeconds(2025, 12, 31, 23, 30, 0), -60, "January 1, 2026", "1/1/2026", "0:30:00", 4},
        // West of UTC the year has not turned yet.
        {utcSeconds(2026, 1, 1, 2, 0, 9), 300, "December 31, 2025", "12/31/2025", "21:00:09", 3},
        // Leap day reached from the last day of February.
        {utcSeconds(2024, 2, 28, 23, 0, 0), -120, "February 29, 2024", "2/29/2024", "1:00:00", 4},
        {utcSeconds(2023, 2, 28, 23, 59, 59), -1, "March 1, 2023", "3/1/2023", "0:00:59", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longDate);
        vp::setFakeWallClock(c.utc, c.bias);
        EXPECT_EQ(command({text("GetLocaleLongDate"), text("v")}), "number:0");
        EXPECT_EQ(fixture.variable("v"), c.longDate);
        command({text("GetLocaleShortDate"), text("v")});
        EXPECT_EQ(fixture.variable("v"), c.shortDate);
        command({text("GetLocaleTime"), text("v")});
        EXPECT_EQ(fixture.variable("v"), c.time);
        EXPECT_EQ(command({text("GetDateWeekday")}), "number:" + std::to_string(c.weekday));
        // The local clock answers the single fields too (names ignore case).
        std::string year = std::string(c.shortDate).substr(std::string(c.shortDate).rfind('/') + 1);
        EXPECT_EQ(command({text("getdateyear")}), "number:" + year);
        EXPECT_EQ(command({text("GetTimeZoneOffset"), text("zone")}), c.bias == -1 ? "number:-1" : "number:0");
        // GetTimeZoneOffset stores the bias itself, in minutes, in zone.
        EXPECT_EQ(fixture.variable("zone"), std::to_string(c.bias));
    }
    vp::setFakeWallClock(utcSeconds(2026, 3, 31, 14, 7, 45), 0);
    EXPECT_EQ(command({text("GetDateDay")}), "number:31");
    EXPECT_EQ(command({text("GetDateMonth")}), "number:3");
    EXPECT_EQ(command({text("GetTimeHours")}), "number:14");
    EXPECT_EQ(command({text("GetTimeMinutes")}), "number:7");
    EXPECT_EQ(command({text("GetTimeSeconds")}), "number:45");
    // Without a variable name nothing is stored, and the answer stays 0.
    EXPECT_EQ(command({text("GetLocaleTime")}), "number:0");
    // v still holds the last case's time.
    EXPECT_EQ(fixture.variable("v"), "0:00:59");
}

TEST_F(Device, QueriesAnswerFromTheDeviceFacts) {
    // 32768 reads as volume 50 out of a maximum of 100.
    host.slot[VOK_HOST_DEVICE_VOLUME] = 32768;
    struct Case {
        const char* name;
        const char* result;
    };
    // Unknown names and GetDevice answer -1, and so do a null name and no name at all. StopVibrate
    // answers 0 even with nothing vibrating.
    const Case cases[] = {
        {"GetFreePlayerMemory", "number:2048"}, {"GetTotalPlayerMemory", "number:65536"},
        {"GetMaxVolumeLevel", "number:100"},    {"GetVolumeLevel", "number:50"},
        {"GetMaxBatteryLevel", "number:100"},   {"GetBatteryLevel", "number:73"},
        {"GetPowerSource", "number:0"},         {"GetMaxSignalLevel", "number:100"},
        {"GetSignalLevel", "number:100"},       {"GetNetworkConnectStatus", "number:0"},
        {"GetDevice", "number:-1"},             {"NoSuchCommand", "number:-1"},
        {"StopVibrate", "number:0"},            {"HideBackgroundColor", "number:-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(command({text(c.name)}), c.result) << c.name;
    EXPECT_EQ(command({null()}), "number:-1");
    EXPECT_EQ(command({}), "number:-1");

    // A machine without a battery or a memory report: the queries fail.
    facts.powerKnown = false;
    facts.memoryKnown = false;
    for (const char* name : {"GetBatteryLevel", "GetPowerSource", "GetFreePlayerMemory", "GetTotalPlayerMemory"}) {
        EXPECT_EQ(command({text(name)}), "number:-1") << name;
    }
}

TEST_F(Device, TextQueriesStoreIntoTheNamedVariable) {
    struct Case {
        const char* locale;
        const char* code;   // null: no locale
    };
    // Chinese locales map to zh-CN or zh-TW, en_GB to en-UK, en_US to en and fr_FR to xu. C and no
    // locale fail.
    const Case cases[] = {{"zh_CN.UTF-8", "zh-CN"}, {"zh_TW", "zh-TW"}, {"en_GB.UTF-8", "en-UK"}, {"en_US", "en"},
                          {"fr_FR.UTF-8", "xu"},    {"C", nullptr},     {nullptr, nullptr}};
    for (const Case& c : cases) {
        // Each round clears the stack and resets lang to undefined, so a failing case cannot show
        // the previous case's value.
        fixture.clearStack();
        facts.language = c.locale;
        vs::ActionValue none = vs::makeUndefined();
        ASSERT_TRUE(vs::setProperty(*fixture.context, fixture.root->object, "lang", none));
        EXPECT_EQ(command({text("GetLanguage"), text("lang")}), c.code != nullptr ? "number:0" : "number:-1");
        EXPECT_EQ(described("lang"), c.code != nullptr ? std::string("string:") + c.code : "undefined:undefined");
    }
    // Paths name variables of other clips; a path to no clip stores nothing.
    vok::test::FakeClip* menu = fixture.addClip("menu", fixture.root);
    // Both the slash form /menu:os and the dot form _root.menu.os2 name a variable of menu.
    // /nowhere names no clip, so os3 is set nowhere.
    command({text("GetPlatform"), text("/menu:os")});
    command({text("GetPlatform"), text("_root.menu.os2")});
    command({text("GetPlatform"), text("/nowhere:os3")});
    EXPECT_EQ(fixture.variable("os", menu), "TestOS");
    EXPECT_EQ(fixture.variable("os2", menu), "TestOS");
    EXPECT_EQ(fixture.variable("os3"), "<missing>");
    EXPECT_EQ(command({text("GetPlatform"), text("os")}), "number:0");
    EXPECT_EQ(fixture.variable("os"), "TestOS");
    // Without a platform name the query fails, and os2 stays unset on the root.
    facts.platform = nullptr;
    EXPECT_EQ(command({text("GetPlatform"), text("os2")}), "number:-1");
    EXPECT_EQ(fixture.variable("os2"), "<missing>");
}

TEST_F(Device, DeviceIdComesFromTheStoredIdentityAndIsNeverMade) {
    // The identity is read from the scratch directory. When it is missing the command answers -1
    // and stores nothing. Once it is set as two parts, the ID is their concatenation, 7 + 10 = 17
    // digits.
    vok::test::ScratchDirectory directory;
    EXPECT_EQ(command({text("GetDeviceID"), text("id")}), "number:-1");
    EXPECT_EQ(fixture.variable("id"), "<missing>");
    directory.setIdentityParts("1234567", "8901234567");
    EXPECT_EQ(command({text("GetDeviceID"), text("id")}), "number:0");
    EXPECT_EQ(fixture.variable("id"), "12345678901234567");
}

TEST_F(Device, SoftKeysAndFullScreenPostTheirMessages) {
    // Four commands post four messages, but only the first, with two text labels, carries a
    // payload. One label, or a first label that is a number, posts lParam 0, and ResetSoftKeys
    // posts wParam 1.
    command({text("SetSoftKeys"), text("Menu"), text("Zurück")});
    command({text("SetSoftKeys"), text("Only")});
    command({text("SetSoftKeys"), integer(1), text("b")});
    command({text("ResetSoftKeys")});
    std::vector<vp::Message> messages = drainMessages();
    ASSERT_EQ(messages.size(), 4u);
    for (const vp::Message& m : messages) {
        EXPECT_EQ(m.window, kWindow);
        EXPECT_EQ(m.message, vok::device::kMessageSoftKeys);
    }
    ASSERT_EQ(softKeys.size(), 1u);
    EXPECT_EQ(softKeys[0], u"Menu|Zurück");
    EXPECT_EQ(messages[1].lParam, 0);
    EXPECT_EQ(messages[2].lParam, 0);
    EXPECT_EQ(messages[3].wParam, 1u);

    struct Case {
        std::vector<Argument> arguments;
        const char* result;
        int posted;   // -1: nothing
    };
    // FullScreen takes true or false in any letter case, or a boolean, and posts 1 or 0. Any other
    // value, a missing one or an extra argument answers -1 and posts nothing.
    const Case cases[] = {
        {{text("FullScreen"), text("TrUe")}, "number:0", 1},
        {{text("FullScreen"), text("FALSE")}, "number:0", 0},
        {{text("FullScreen"), boolean(true)}, "number:0", 1},
        {{text("FullScreen"), boolean(false)}, "number:0", 0},
        {{text("FullScreen"), text("yes")}, "number:-1", -1},
        {{text("FullScreen"), integer(1)}, "number:-1", -1},
        {{text("FullScreen")}, "number:-1", -1},
        {{text("FullScreen"), text("true"), text("true")}, "number:-1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.arguments), c.result);
        messages = drainMessages();
        if (c.posted < 0) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].message, vok::device::kMessageFullScreen);
            EXPECT_EQ(messages[0].wParam, static_cast<uintptr_t>(c.posted));
        }
    }
}

TEST_F(Device, VibrationTimesAndRepeatsAreLimited) {
    struct Case {
        std::vector<Argument> arguments;
        const char* result;
        const char* request;   // null: the service is not called
    };
    // An on time of 6000 is refused outright. Otherwise -5 becomes 0, an off time of 7000 becomes
    // 5000, and 9 repeats become 3. Repeats of 0, repeats that are not a number, or missing
    // repeats become 1. The text "300" as on time is refused, while "no" reads as 0.
    const Case cases[] = {
        {{text("StartVibrate"), integer(6000), integer(7000), integer(2)}, "number:1", nullptr},
        {{text("StartVibrate"), integer(-5), integer(7000), integer(9)}, "number:0", "vibrate 0 5000 3"},
        {{text("StartVibrate"), integer(100), integer(200), integer(0)}, "number:0", "vibrate 100 200 1"},
        {{text("StartVibrate"), integer(100), integer(200), text("x")}, "number:0", "vibrate 100 200 1"},
        {{text("StartVibrate"), integer(100), integer(200)}, "number:0", "vibrate 100 200 1"},
        {{text("StartVibrate"), text("300"), integer(200), integer(2)}, "number:1", nullptr},
        {{text("StartVibrate"), text("no"), integer(1), integer(2)}, "number:0", "vibrate 0 1 2"},
        {{text("StartVibrate")}, "number:1", nullptr},
    };
    for (const Case& c : cases) {
        requests.log.clear();
        EXPECT_EQ(command(c.arguments), c.result);
        EXPECT_EQ(requests.log, c.request != nullptr ? std::vector<std::string>{c.request} : std::vector<std::string>{});
    }
    requests.log.clear();
    // __FMVibrate with no arguments asks for 0 ms on, 1000 ms off, once.
    call("__FMVibrate", {});
    EXPECT_EQ(requests.log, std::vector<std::string>{"vibrate 0 1000 1"});
}

TEST_F(Device, DialingDependsOnTheSimCards) {
    struct Case {
        int cards;
        int choice;
        std::vector<std::string> log;
    };
    // With no card, a message box is shown and nothing is dialled. With one card the number is
    // dialled in mode 7. With two the host chooses: card 1 dials in mode 2, card 2 in mode 7, and
    // 0 dials nothing.
    const Case cases[] = {
        {0, 1, {"box 未发现SIM卡！|提示"}},
        {1, 1, {"dial 12345 mode 7"}},
        {2, 1, {"choose", "dial 12345 mode 2"}},
        {2, 2, {"choose", "dial 12345 mode 7"}},
        {2, 0, {"choose"}},
    };
    for (const Case& c : cases) {
        vp::setSimCardCount(c.cards);
        requests.simChoice = c.choice;
        requests.log.clear();
        // __FMDial answers undefined in every case, so only the log tells the cases apart.
        EXPECT_EQ(call("__FMDial", {integer(12345)}), "undefined:undefined");
        EXPECT_EQ(requests.log, c.log) << c.cards << " cards, choice " << c.choice;
    }
}

TEST_F(Device, NumbersAndTextsAreBoundedBeforeTheHostSeesThem) {
    // The 19-digit number reaches the host cut to its first 14 digits.
    call("__FMDial", {text("0123456789012345678")});
    std::string longText(700, 'x');
    longText[673] = 'y';
    // The SMS number is also cut to 14 characters, +4412345678901. The 700-character body is cut
    // to 674, so the y at index 673 is the last character kept.
    call("__FMSendSms", {text("+4412345678901234"), text(longText)});
    call("__FMSendSms", {text("123")});   // too few arguments: nothing
    // Multi-byte characters count once and are never split.
    std::string accents;
    for (int i = 0; i < 700; i++) accents += "é";
    call("__FMSendSms", {integer(42), text(accents)});
    ASSERT_EQ(requests.log.size(), 3u);
    EXPECT_EQ(requests.log[0], "dial 01234567890123 mode 7");
    EXPECT_EQ(requests.log[1], "sms +4412345678901 " + longText.substr(0, 673) + "y");
    std::string bounded;
    for (int i = 0; i < 674; i++) bounded += "é";
    // Each é is two UTF-8 bytes, yet 674 of them pass, so the limit counts characters rather than
    // bytes.
    EXPECT_EQ(requests.log[2], "sms 42 " + bounded);
}

TEST_F(Device, RequestsWithoutAHandlerAreRefused) {
    // With no handlers, every request reports false, with two SIM cards too, and the fixture's
    // Requests log stays empty.
    vp::setDeviceRequestHandlers(nullptr);
    EXPECT_FALSE(vp::requestDial("123"));
    EXPECT_FALSE(vp::requestSms("123", "hi"));
    EXPECT_FALSE(vp::requestLaunch(vp::kAppCamera));
    EXPECT_FALSE(vp::requestMessageBox("a", "b"));
    vp::setSimCardCount(2);
    EXPECT_FALSE(vp::requestDial("123"));
    // And the script goes on as usual.
    EXPECT_EQ(call("__FMDial", {text("123")}), "undefined:undefined");
    EXPECT_TRUE(requests.log.empty());
}

TEST_F(Device, SystemInfoKeys) {
    std::u16string number = u"5550100";
    struct Case {
        Argument key;
        const char* value;
    };
    // Keys ignore case. The LCD sizes come from screenSize, text keys without data answer an empty
    // string, and flag keys answer -1. An unknown key, or one that is not text, answers undefined.
    const Case cases[] = {
        {text("runEnvironment"), "string:unknown"},  {text("INCALLNUMBER"), "string:"},
        {text("Profile"), "string:"},                {text("RecentProgram"), "string:"},
        {text("MobileServices"), "string:"},         {text("LCD_width"), "number:240"},
        {text("lcd_height"), "number:320"},          {text("MissedCall"), "number:-1"},
        {text("NewMessages"), "number:-1"},          {text("KeypadLocked"), "number:-1"},
        {text("BluetoothConnected"), "number:-1"},   {text("IrDAConnected"), "number:-1"},
        {text("USBConnected"), "number:-1"},         {text("Battery"), "undefined:undefined"},
        {integer(14), "undefined:undefined"},
    };
    for (const Case& c : cases) EXPECT_EQ(call("__FMGetSysinfo", {c.key}), c.value);
    // The call number is read from the host's slot when the call is made.
    host.slot[VOK_HOST_CALL_NUMBER] = reinterpret_cast<uintptr_t>(number.c_str());
    EXPECT_EQ(call("__FMGetSysinfo", {text("incallNumber")}), "string:5550100");
}

TEST_F(Device, VolumeMenuQuitAndTheCommandFunction) {
    struct Volume {
        Argument level;
        const char* read;
    };
    // Levels are clamped to 0–100, so 250 reads back as 100 and -3 as 0. The text "55" counts as a
    // number, while "loud" is ignored and 55 stays.
    const Volume volumes[] = {{integer(40), "number:40"}, {integer(250), "number:100"}, {integer(-3), "number:0"},
                              {text("55"), "number:55"},  {text("loud"), "number:55"}};
    // Static because the lambda cannot capture and must still reach it to convert to the setVolume
    // function pointer.
    static int32_t heard;
    heard = -1;
    player.sound.setVolume = [](vok::movie::MoviePlayer*, int32_t v) { heard = v; };
    for (const Volume& v : volumes) {
        call("__FMSetVolume", {v.level});
        EXPECT_EQ(call("__FMGetVolume", {}), v.read);
    }
    // The last level set, 55, reached both the sound callback and the host's player-volume slot.
    EXPECT_EQ(heard, 55);
    EXPECT_EQ(host.slot[VOK_HOST_PLAYER_VOLUME], 55u);

    player.menuFinished = 1;
    // Menu function names ignore case. Loading a menu and cancelling one both clear menuFinished.
    EXPECT_EQ(call("UMenu_finished", {}), "boolean:true");
    call("umenu_LOAD", {integer(3)});
    EXPECT_EQ(call("UMenu_finished", {}), "boolean:false");
    player.menuFinished = 1;
    call("UMenu_cancel", {});
    EXPECT_EQ(call("UMenu_finished", {}), "boolean:false");

    // fscommandM runs a device command by name and returns its answer; an unknown function answers
    // undefined.
    EXPECT_EQ(call("fscommandM", {text("GetMaxSignalLevel")}), "number:100");
    EXPECT_EQ(call("notADeviceFunction", {}), "undefined:undefined");
    EXPECT_EQ(player.quitRequested, 0);
    // QUIT answers null and sets the player's quitRequested flag.
    EXPECT_EQ(command({text("QUIT")}), "null:null");
    EXPECT_EQ(player.quitRequested, 1);
}

TEST_F(Device, CapabilityVariables) {
    std::u16string version = u"2.1.0";
    struct Case {
        const char* name;
        const char* value;
    };
    // Names ignore case, as _CAP4WAYKEYAS shows. Unlisted capabilities, and $version without a
    // host text, read as undefined.
    const Case cases[] = {
        {"_capCompoundSound", "number:1"}, {"_capEmail", "undefined:undefined"}, {"_capMMS", "undefined:undefined"},
        {"_capSMS", "number:1"},           {"_capStreamSound", "undefined:undefined"},
        {"_capMFi", "undefined:undefined"}, {"_capMIDI", "number:1"},           {"_capSMAF", "undefined:undefined"},
        {"_capLoadData", "number:1"},      {"_CAP4WAYKEYAS", "number:1"},       {"$version", "undefined:undefined"},
        {"_capOther", "undefined:undefined"},
    };
    auto read = [&](const char* name) {
        ActionBuilder b;
        b.pushString("result").pushString(name).op(op::kGetVariable).op(op::kSetVariable);
        fixture.run(b.finish());
        return resultText();
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.name), c.value) << c.name;
    host.slot[VOK_HOST_VERSION_TEXT] = reinterpret_cast<uintptr_t>(version.c_str());
    EXPECT_EQ(read("$VERSION"), "string:2.1.0");
}

TEST_F(Device, CommandUrlsRunHereAndNeverLoad) {
    std::u16string callNumber = u"110";
    auto getUrl = [&](const std::string& url, const std::string& target) {
        ActionBuilder b;
        b.getUrl(url, target);
        fixture.run(b.finish());
    };
    // exec launches camera, telephone, contact and message through the launch handler. calculator
    // launches nothing, and none of these posts a message.
    getUrl("FSCommand:exec", "camera");
    getUrl("fscommand:EXEC", "telephone");
    getUrl("FSCommand:exec", "contact");
    getUrl("FSCommand:exec", "message");
    getUrl("FSCommand:exec", "calculator");
    EXPECT_EQ(requests.log, (std::vector<std::string>{"launch camera", "launch telephone", "launch contact", "launch message"}));
    EXPECT_TRUE(drainMessages().empty());

    // exec with wap posts an open-URL message with wParam 0; rotate posts a command message with
    // kCommandRotate.
    getUrl("FSCommand:exec", "wap");
    getUrl("FSCommand:rotate", "");
    std::vector<vp::Message> messages = drainMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, vok::device::kMessageOpenUrl);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[1].message, vok::device::kMessageCommand);
    EXPECT_EQ(messages[1].wParam, vok::device::kCommandRotate);

    // The default-in-call flag changes only while a call is in progress.
    host.slot[VOK_HOST_IN_CALL_DEFAULT] = 0;
    getUrl("FSCommand:defaultincall", "on");
    EXPECT_EQ(host.slot[VOK_HOST_IN_CALL_DEFAULT], 0u);
    host.slot[VOK_HOST_CALL_NUMBER] = reinterpret_cast<uintptr_t>(callNumber.c_str());
    getUrl("FSCommand:defaultincall", "on");
    EXPECT_EQ(host.slot[VOK_HOST_IN_CALL_DEFAULT], 1u);
    // "maybe" leaves the flag as it was, and "OFF" shows that the words ignore case.
    getUrl("FSCommand:defaultincall", "maybe");
    EXPECT_EQ(host.slot[VOK_HOST_IN_CALL_DEFAULT], 1u);
    getUrl("FSCommand:defaultincall", "OFF");
    EXPECT_EQ(host.slot[VOK_HOST_IN_CALL_DEFAULT], 0u);

    getUrl("FSCommand:changedisplaymode", "1,2,3,4");
    getUrl("FSCommand:updatelist", "");
    // No FSCommand URL, whether handled or not, reaches the loader. An ordinary URL does, and is
    // recorded as url|target.
    EXPECT_TRUE(fixture.urls.empty());
    getUrl("http://example.com/next.vok", "_level1");
    EXPECT_EQ(fixture.urls, std::vector<std::string>{"http://example.com/next.vok|_level1"});
}

TEST_F(Device, HidingTheBackgroundNeedsABackgroundColour) {
    static int redraws;
    redraws = 0;
    // Counts background redraws through the player's callback; it is static for the same reason as
    // heard.
    player.render.backgroundChanged = [](vok::movie::MoviePlayer*) { redraws++; };
    // Before a background colour is offered, hiding changes nothing and causes no redraw.
    command({text("HideBackgroundColor"), text("TRUE")});
    EXPECT_EQ(player.stage.backgroundHidden, 0);
    ASSERT_TRUE(vok::movie::offerBackgroundColour(player.stage, 0x00336699, 1));
    EXPECT_EQ(command({text("HideBackgroundColor"), text("true")}), "number:-1");
    EXPECT_EQ(player.stage.backgroundHidden, 1);
    command({text("HideBackgroundColor"), text("maybe")});
    EXPECT_EQ(player.stage.backgroundHidden, 1);
    command({text("HideBackgroundColor"), text("False")});
    EXPECT_EQ(player.stage.backgroundHidden, 0);
    // Two redraws, one for hiding and one for showing again; "maybe" changed nothing.
    EXPECT_EQ(redraws, 2);
}

// ---- Object store --------------------------------------------------------------

class ObjectStore : public Device {
protected:
    void SetUp() override {
        Device::SetUp();
        // The host's store path is the directory plus /store, and the file the tests read is
        // store.dat in that directory.
        storeBase = wide((directory.path() + "/store").c_str());
        host.slot[VOK_HOST_STORE_PATH] = reinterpret_cast<uintptr_t>(storeBase.c_str());
    }
    std::string storeFile() const { return directory.file("store.dat"); }

    vok::test::ScratchDirectory directory;
    std::u16string storeBase;
};

TEST_F(ObjectStore, PlainValuesRoundTripAndOthersAreSkipped) {
    ActionBuilder save;
    // o = {s: "a", n: 5, f: 1.5, b: true, z: null, u: undefined, c: {}, neg: -7}
    save.pushString("o");
    save.pushString("s").pushString("a").pushString("n").pushInteger(5).pushString("f").pushDouble(1.5);
    save.pushString("b").pushBoolean(true).pushString("z").pushNull().pushString("u").pushUndefined();
    // c is an empty object made by kInitObject with 0 pairs; the outer kInitObject then takes all
    // 8 pairs.
    save.pushString("c").pushInteger(0).op(op::kInitObject).pushString("neg").pushInteger(-7);
    save.pushInteger(8).op(op::kInitObject).op(op::kSetVariable);
    fixture.run(save.finish());
    // A null made here: the pushed null is the engine's business.
    vs::PropertyNode* o = vs::lookupOwn(fixture.root->object, "o");
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(vs::setProperty(*fixture.context, o->value.object, "z", vs::makeNull()));
    save = ActionBuilder();
    // __FMSaveObject is called with one argument, the object, and its answer is popped.
    save.pushString("o").op(op::kGetVariable).pushInteger(1).pushString("__FMSaveObject").op(op::kCallFunction).op(op::kPop);
    fixture.run(save.finish());

    std::vector<uint8_t> image = directory.read("store.dat");
    ASSERT_GE(image.size(), 4u);
    EXPECT_EQ(image[0], 7);   // every property but the child object

    int32_t count = 0;
    EXPECT_TRUE(vok::device::validateObjectStore(image.data(), image.size(), &count));

    ActionBuilder load;
    // __FMLoadObject with no arguments returns an object rebuilt from the store, which is stored
    // in p.
    load.pushString("p").pushInteger(0).pushString("__FMLoadObject").op(op::kCallFunction).op(op::kSetVariable);
    fixture.run(load.finish());
    vs::PropertyNode* loaded = vs::lookupOwn(fixture.root->object, "p");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->value.kind, vs::kObject);
    vs::ScriptObject* p = loaded->value.object;
    EXPECT_EQ(described("s", p), "string:a");
    EXPECT_EQ(described("n", p), "number:5");
    vs::PropertyNode* f = vs::lookupOwn(p, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value.kind, vs::kFixed);
    // 1.5 comes back as a fixed-point number: 1.5 × 65536 = 98304 = 0x18000.
    EXPECT_EQ(f->value.number, 0x18000);
    EXPECT_EQ(described("b", p), "boolean:true");
    EXPECT_EQ(described("z", p), "null:null");
    EXPECT_EQ(described("u", p), "undefined:undefined");
    // The child object was not saved, so p has no c.
    EXPECT_EQ(described("c", p), "<missing>");
    EXPECT_EQ(described("neg", p), "number:-7");
}

TEST_F(ObjectStore, WhatIsNotSavedLeavesThePreviousStore) {
    // A one-property store that must survive every refused or failed save below.
    std::vector<uint8_t> previous = {1, 0, 0, 0, 'k', 0, 250, 0, 0, 0, 9, 0, 0, 0};
    directory.write("store.dat", previous);
    struct Case {
        const char* what;
        std::function<void(ActionBuilder&)> pushArguments;   // and the count
    };
    // Refused saves: an object whose only property is an object, a name with an object, an array,
    // a string, and no argument at all. No evil.dat may appear for the named one.
    const Case cases[] = {
        {"an object without plain properties",
         [](ActionBuilder& b) { b.pushString("c").pushInteger(0).op(op::kInitObject).pushInteger(1).op(op::kInitObject).pushInteger(1); }},
        {"a name and an object",
         [](ActionBuilder& b) { b.pushString("x").pushInteger(1).pushInteger(1).op(op::kInitObject).pushString("../../evil").pushInteger(2); }},
        {"an array", [](ActionBuilder& b) { b.pushInteger(1).pushInteger(1).op(op::kInitArray).pushInteger(1); }},
        {"a string", [](ActionBuilder& b) { b.pushString("text").pushInteger(1); }},
        {"nothing", [](ActionBuilder& b) { b.pushInteger(0); }},
    };
    for (const Case& c : cases) {
        ActionBuilder b;
        c.pushArguments(b);
        b.pushString("__FMSaveObject").op(op::kCallFunction).op(op::kPop);
        fixture.run(b.finish());
        EXPECT_EQ(directory.read("store.dat"), previous) << c.what;
    }
    EXPECT_FALSE(directory.exists("evil.dat"));
    // A named load answers nothing; the unnamed one the stored property.
    EXPECT_EQ(call("__FMLoadObject", {text("../../evil")}), "undefined:undefined");
    EXPECT_EQ(call("__FMLoadObject", {}), "object:[object object]");
    // A failed write keeps the old store too.
    vp::failFileWriteAt(1);
    ActionBuilder b;
    // {k: 1} is a plain object, but the first file write fails, so the store must stay as it was.
    b.pushString("k").pushInteger(1).pushInteger(1).op(op::kInitObject).pushInteger(1).pushString("__FMSaveObject");
    b.op(op::kCallFunction).op(op::kPop);
    fixture.run(b.finish());
    vp::failFileWriteAt(0);
    EXPECT_EQ(directory.read("store.dat"), previous);
}

TEST_F(ObjectStore, DamagedStoresLoadAsNothing) {
    std::vector<uint8_t> good = {2, 0, 0, 0, 'a', 0, 249, 0, 0, 0, 'h', 'i', 0, 'b', 0, 253, 0, 0, 0, 1, 0, 0, 0};
    int32_t count = 0;
    ASSERT_TRUE(vok::device::validateObjectStore(good.data(), good.size(), &count));
    EXPECT_EQ(count, 2);
    // Every cut of a good image is damaged.
    for (size_t length = 0; length < good.size(); length++) {
        // Each prefix, the empty one included, fails validation, and loading it answers undefined.
        EXPECT_FALSE(vok::device::validateObjectStore(good.data(), length, &count)) << length;
        directory.write("store.dat", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)));
        EXPECT_EQ(call("__FMLoadObject", {}), "undefined:undefined") << length;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"a kind below the plain values", {1, 0, 0, 0, 'a', 0, 64, 0, 0, 0, 0, 0, 0, 0}},
        {"a kind above them", {1, 0, 0, 0, 'a', 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"bytes after the last property", {1, 0, 0, 0, 'a', 0, 250, 0, 0, 0, 0, 0, 0, 0, 7}},
        {"a count beyond the image", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 250, 0, 0, 0, 0, 0, 0, 0}},
        {"no property", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        directory.write("store.dat", c.bytes);
        EXPECT_EQ(call("__FMLoadObject", {}), "undefined:undefined") << c.what;
    }
    // Kinds this engine never makes are read past and dropped.
    directory.write("store.dat", {2, 0, 0, 0, 'x', 0, 245, 0, 0, 0, 1, 2, 3, 4, 'y', 0, 250, 0, 0, 0, 3, 0, 0, 0});
    ActionBuilder b;
    b.pushString("p").pushInteger(0).pushString("__FMLoadObject").op(op::kCallFunction).op(op::kSetVariable);
    // y is copied into a root variable. x goes through kTypeOf, so its absence shows as the text
    // undefined.
    b.pushString("y").pushString("p").op(op::kGetVariable).pushString("y").op(op::kGetMember).op(op::kSetVariable);
    b.pushString("x").pushString("p").op(op::kGetVariable).pushString("x").op(op::kGetMember).op(op::kTypeOf).op(op::kSetVariable);
    fixture.run(b.finish());
    EXPECT_EQ(fixture.variable("y"), "3");
    EXPECT_EQ(fixture.variable("x"), "undefined");
}

// A saving process killed at any moment leaves a store that loads, holding
// either the save before or the one in progress.
TEST_F(ObjectStore, SavesKilledAtRandomPointsNeverLoseTheStore) {
    std::string path = storeFile();
    // Builds a retained object holding the generation and 4000 to 4096 padding characters, so each
    // save writes several kilobytes and a kill can land partway through one.
    auto imageOf = [&](int32_t generation) {
        vs::ScriptObject* object = vs::createPlainObject(*fixture.context);
        vs::retainObject(object);
        vs::ActionValue value = vs::makeInteger(generation);
        EXPECT_TRUE(vs::setProperty(*fixture.context, object, "generation", value));
        std::string padding(4000 + generation % 97, static_cast<char>('a' + generation % 26));
        vs::ActionValue pad = vs::makeOwnedString(vs::copyText(*fixture.context, padding.c_str()));
        EXPECT_TRUE(vs::setPropertyMove(*fixture.context, object, "padding", pad));
        return object;
    };
    vs::ScriptObject* first = imageOf(0);
    ASSERT_TRUE(vok::device::saveObjectStore(path.c_str(), first));
    vs::releaseObject(*fixture.context, first);
    uint32_t seed = 12345;
    // The generation last known to be on disk; each child starts saving the one after it.
    int lastCompleted = 0;
    for (int round = 0; round < 200; round++) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            // Saves generations one after another, telling the parent each
            // one that completed, until it is killed.
            for (int32_t generation = lastCompleted + 1;; generation++) {
                vs::ScriptObject* object = imageOf(generation);
                bool saved = vok::device::saveObjectStore(path.c_str(), object);
                vs::releaseObject(*fixture.context, object);
                // A generation is reported only after its save returned true. If the pipe write
                // fails, the child exits instead of looping.
                if (saved && write(pipeEnds[1], &generation, sizeof(generation)) != sizeof(generation)) _exit(1);
            }
        }
        close(pipeEnds[1]);
        // A fixed-seed linear congruential step gives kill delays of 0 to 2999 µs, the same on
        // every run.
        seed = seed * 1103515245u + 12345u;
        usleep((seed >> 8) % 3000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Reads every reported generation. The parent closed its write end and the child is dead,
        // so the reads stop at end of data, leaving the last report in lastCompleted.
        int32_t generation = 0;
        while (read(pipeEnds[0], &generation, sizeof(generation)) == sizeof(generation)) lastCompleted = generation;
        close(pipeEnds[0]);

        vs::ScriptObject* loaded = vok::device::loadObjectStore(*fixture.context, path.c_str());
        ASSERT_NE(loaded, nullptr) << "round " << round;
        vs::retainObject(loaded);
        vs::PropertyNode* node = vs::lookupOwn(loaded, "generation");
        ASSERT_NE(node, nullptr);
        // The last completed save or the one after it, never an older one.
        EXPECT_GE(node->value.number, lastCompleted) << "round " << round;
        EXPECT_LE(node->value.number, lastCompleted + 1) << "round " << round;
        // A save may finish without being reported before the kill, hence the allowance of one.
        // The next child continues from what is actually on disk.
        lastCompleted = node->value.number;
        vs::releaseObject(*fixture.context, loaded);
    }
}

} // namespace

namespace {

// Running out of memory anywhere in the device layer leaks nothing and
// never crashes: soft-key labels, date texts, the store's load and save.
TEST_F(ObjectStore, AllocationFailuresLeakNothing) {
    // A one-property store, so the load in the actions has something to read and the save
    // something to write back.
    directory.write("store.dat", {1, 0, 0, 0, 'k', 0, 249, 0, 0, 0, 'v', 0});
    ActionBuilder b;
    // Same stack shape as command(): "b", "a", then the name and the count 3, so the labels are a
    // and b.
    b.pushString("b").pushString("a").pushString("SetSoftKeys").pushInteger(3).op(kDeviceCommandAction).op(op::kPop);
    b.pushString("d").pushString("GetLocaleLongDate").pushInteger(2).op(kDeviceCommandAction).op(op::kPop);
    b.pushString("p").pushInteger(0).pushString("__FMLoadObject").op(op::kCallFunction).op(op::kSetVariable);
    b.pushString("p").op(op::kGetVariable).pushInteger(1).pushString("__FMSaveObject").op(op::kCallFunction).op(op::kPop);
    b.pushString("e").pushString("runEnvironment").pushInteger(1).pushString("__FMGetSysinfo").op(op::kCallFunction);
    b.op(op::kSetVariable);
    vok::test::Bytes actions = b.finish();
    // Each round builds its own fixture and player and attaches the services before failing
    // starts, so the failed allocation is met while the actions run.
    long completed = vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
        ScriptFixture local;
        if (local.context == nullptr) return;
        vok::movie::MoviePlayer localPlayer{};
        vok::movie::moviePlayerInit(localPlayer, 0, kWindow);
        if (vok::device::attachDeviceServices(*local.context, &localPlayer, &host, screenSize)) {
            vok::test::startFailing(round);
            local.run(actions);
            bool fired = vok::test::stopFailing(round);
            // When no failure fired, the date and the sysinfo answer must both be complete.
            if (!fired) {
                EXPECT_EQ(local.variable("d"), "January 5, 2026");
                EXPECT_EQ(local.variable("e"), "unknown");
            }
            vok::device::detachDeviceServices(*local.context);
        }
        vok::movie::moviePlayerRelease(localPlayer);
        // Draining frees any soft-key payloads left in the queue, and softKeys is cleared for the
        // next round.
        drainMessages();
        softKeys.clear();
    });
    EXPECT_GT(completed, 1);
    // Whatever failed, the store is the one written before or a whole new one.
    vok::Vector<uint8_t> image;
    ASSERT_EQ(vp::readWholeFile(storeFile().c_str(), &image), vp::FileReadResult::Ok);
    int32_t count = 0;
    EXPECT_TRUE(vok::device::validateObjectStore(image.data(), image.size(), &count));
    // Each save writes back the single property that was loaded, so the store still counts 1.
    EXPECT_EQ(count, 1);
}

} // namespace

namespace {

// The real answers of this machine: memory from the kernel, the platform's
// name, the language from the locale variables.
TEST(DeviceFacts, LinuxAnswers) {
    // Clearing the fake facts makes the queries ask the real system.
    vp::setFakeDeviceFacts(nullptr);
    vp::MemoryStatus memory{};
    ASSERT_TRUE(vp::memoryStatus(&memory));
    EXPECT_GT(memory.totalKilobytes, 0u);
    EXPECT_LE(memory.freeKilobytes, memory.totalKilobytes);
    char name[64];
    ASSERT_TRUE(vp::platformName(name, sizeof(name)));
    EXPECT_STREQ(name, "Linux");

    // LC_ALL is saved and later restored. Here zh_TW.UTF-8 maps to zh-TW, and POSIX has no
    // language code.
    const char* saved = std::getenv("LC_ALL");
    std::string kept = saved != nullptr ? saved : "";
    char code[8];
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    ASSERT_TRUE(vp::languageCode(code, sizeof(code)));
    EXPECT_STREQ(code, "zh-TW");
    setenv("LC_ALL", "POSIX", 1);
    EXPECT_FALSE(vp::languageCode(code, sizeof(code)));
    if (saved != nullptr) setenv("LC_ALL", kept.c_str(), 1);
    else unsetenv("LC_ALL");
}

} // namespace

namespace {

// The fixture for these tests: create, player_, host_ and kHostWindow come from HostPlayerTest.
class DevicePlayer : public vok::test::HostPlayerTest {};

// Through the exported calls: the host's window receives the labels, the
// screen size is the host buffer's, the version is the host's text, and an
// application launch reaches the host's handler, never a load.
TEST_F(DevicePlayer, ScriptsReachTheHostThroughThePlayer) {
    std::vector<std::string> launched;
    vp::DeviceRequestHandlers handlers{};
    handlers.context = &launched;
    handlers.launch = [](void* c, int code) {
        static_cast<std::vector<std::string>*>(c)->push_back(vp::phoneApplicationName(code));
    };
    vp::setDeviceRequestHandlers(&handlers);
    std::u16string version = u"v7";
    host_.slot[VOK_HOST_VERSION_TEXT] = reinterpret_cast<uintptr_t>(version.c_str());

    ActionBuilder b;
    // The stack holds the version text, then "w=" joined to the LCD width. With SetSoftKeys and 3
    // on top, the left label is "w=240" and the right one is the version.
    b.pushString("$version").op(op::kGetVariable);
    b.pushString("w=").pushString("LCD_width").pushInteger(1).pushString("__FMGetSysinfo").op(op::kCallFunction);
    b.op(op::kStringAdd).pushString("SetSoftKeys").pushInteger(3).op(kDeviceCommandAction).op(op::kPop);
    b.getUrl("FSCommand:exec", "camera");
    vok::test::MovieBuilder movie;
    movie.doAction(b.finish()).showFrame();
    ASSERT_NE(create(movie.finish()), nullptr);
    std::vector<uint16_t> pixels(240 * 320);
    // 240 × 320 at 16 bits per pixel, so a row is 240 × 2 = 480 bytes; this width is what
    // LCD_width reports.
    VokSetBuffer(player_, 240, 320, 480, 16, pixels.data());
    VokPlay(player_);

    bool sawLabels = false;
    vp::Message message;
    // Every message is drained, but only the soft-key one is checked, and its payload is released
    // after reading.
    while (vp::nextMessage(&message)) {
        if (message.message != vok::device::kMessageSoftKeys) continue;
        EXPECT_EQ(message.window, kHostWindow);
        ASSERT_NE(message.lParam, 0);
        auto* labels = reinterpret_cast<vok::device::SoftKeyLabels*>(message.lParam);
        EXPECT_EQ(std::u16string(labels->left), u"w=240");
        EXPECT_EQ(std::u16string(labels->right), u"v7");
        vok::device::releaseMessagePayload(message);
        sawLabels = true;
    }
    EXPECT_TRUE(sawLabels);
    EXPECT_EQ(launched, std::vector<std::string>{"camera"});
    vp::setDeviceRequestHandlers(nullptr);
}

} // namespace

namespace {

// A hidden background is not painted: what the host put in its buffer
// stays where no shape covers it.
TEST_F(DevicePlayer, HiddenBackgroundLeavesTheHostsPixels) {
    for (const char* word : {"TRUE", "FALSE"}) {
        SCOPED_TRACE(word);
        // Each word builds its own movie and player: a blue background, a red square near the
        // top-left, and a script that hides or shows the background.
        vok::test::MovieBuilder movie(5, {0, 2000, 0, 2000});
        movie.setBackground(0, 0, 255);
        vok::test::ShapeBuilder square;
        square.solidFill(0xFF0000FF).style(1, 0, 0).rectangle(0, 0, 200, 200);
        movie.defineShape(1, square, {0, 200, 0, 200});
        movie.placeObject2(vok::test::PlaceOptions::place(1, 1).at(200, 200));
        ActionBuilder b;
        b.pushString(word).pushString("HideBackgroundColor").pushInteger(2).op(kDeviceCommandAction).op(op::kPop);
        movie.doAction(b.finish()).showFrame();
        ASSERT_NE(create(movie.finishContainer(false)), nullptr);
        std::vector<uint32_t> pixels(100 * 100);
        // 100 × 100 at 32 bits per pixel makes 400 bytes a row. The host's colour is written after
        // the buffer is set and before anything is drawn.
        VokSetBuffer(player_, 100, 100, 400, 32, pixels.data());
        std::fill(pixels.begin(), pixels.end(), 0xFF123456u);
        VokPlay(player_);   // runs the frame's actions
        vp::advanceFakeClock(1000);
        VokHandleEvent(player_, VOK_EVENT_FRAME_TICK, 0, 0);   // draws what they changed
        EXPECT_EQ(pixels[15 * 100 + 15], 0xFFFF0000u);   // the square
        // Pixel (50, 50) lies outside the square. With TRUE it keeps the host's colour; with FALSE
        // the blue background is painted there.
        EXPECT_EQ(pixels[50 * 100 + 50], std::string(word) == "TRUE" ? 0xFF123456u : 0xFF0000FFu);
        VokClose(player_);
        // Cleared after closing, so player_ never names a closed player.
        player_ = nullptr;
    }
}

} // namespace
