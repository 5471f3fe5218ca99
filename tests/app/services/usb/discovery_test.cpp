// Discovery against simulated recorders: the host's port monitor and device
// changes through the real channel, attaches through the real exports, the
// device list, the selection and its stream, the usage reports as the event
// collection receives them, battery refreshes and the reset of stuck
// transfers at start.

#include <QElapsedTimer>

#include "app/models/usb/protocol_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/usb_service.h"
#include "tests/app/services/usb/usb_host_fixture.h"
#include "tests/app/services/usb/usb_link_fixture.h"

using namespace std::chrono_literals;
using ostrasim::Fault;
using ostrasim::ReplyFault;

namespace {

// Set as the user's phone in SetUp and expected back in the account field of the usage report.
constexpr const char* kPhone = "13800000000";

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        service().setDelays({5ms, 5000ms});
        UserInfo::instance().phone = QString(kPhone);
        // Records each event of the selection's stream, with an empty optional when no recorder is
        // selected, so tests can check the order of selections and also that there was none.
        link.state->listenSelectedDeviceStream([this](const auto& device) { stream.push_back(device); });
    }
    void TearDown() override {
        // Waits for running attaches before the delays and the phone are put back, and before the
        // members they work with are destroyed.
        EXPECT_TRUE(drained()) << "the attach queue drains";
        service().setDelays({});
        UserInfo::instance().phone.reset();
    }

    static UsbService& service() { return UsbService::instance(); }
    // Needs both conditions, no attach running and none queued. It is true at once when nothing
    // was reported, so it is called after onDeviceChanged, which queues the port before it
    // returns.
    static bool drained(int ms = 10000) {
        return QTest::qWaitFor([] { return !service().isProcessing() && service().queueSize() == 0; }, ms);
    }
    std::vector<usb::DeviceInfo> devices() const { return link.state->deviceList(); }
    std::optional<std::string> selectedPath() const {
        const auto selected = link.state->selected();
        return selected ? std::optional(selected->path) : std::nullopt;
    }
    std::vector<std::string> streamPaths() const {
        std::vector<std::string> paths;
        // An event without a device becomes "none", so that losing the selection shows up in the
        // compared list.
        for (const auto& d : stream) paths.push_back(d ? d->path : "none");
        return paths;
    }
    // A recorder with its own ids, in this test's ports folder.
    std::unique_ptr<ostrasim::OstraSimulator> plugWithIds(const std::string& name, uint16_t vendorId,
                                                          uint16_t productId) {
        ostrasim::Options options;
        options.name = name;
        // Same folders as the link's own recorders; otherwise the host would not find this port.
        options.linkFolder = link.env.linkFolder();
        options.portsFolder = link.env.portsFolder();
        options.vendorId = vendorId;
        options.productId = productId;
        auto sim = std::make_unique<ostrasim::OstraSimulator>(options);
        std::string error;
        // A failed start is recorded but does not stop the test; the message says why later checks
        // fail.
        EXPECT_TRUE(sim->start(&error)) << error;
        return sim;
    }
    // Counts the received commands with this opt; a command without the field counts as 0, and
    // each match adds one.
    size_t commandsOf(const ostrasim::OstraSimulator& sim, int opt) const {
        size_t n = 0;
        for (const auto& c : sim.commands()) n += c.value("opt", 0) == opt;
        return n;
    }

    UsbLink link;  // first: its folder of virtual ports is the one the host watches
    UsbHost host;
    UsageEvents events;
    std::vector<std::optional<usb::DeviceInfo>> stream;
};

// --- start-up and the device list ---

TEST_F(DiscoveryTest, InitAttachesTheRecorderPresentSelectsItReportsItAndResetsStuckTransfers) {
    // Plugged in before init runs, so the attach comes from the ports found at start and not from
    // a later change.
    const ostrasim::DeviceProfile profile{.sn = "OS1B0000042",
                                          .otaVersion = "2.0.1",
                                          .bleName = "Ostra-42",
                                          .storageTotal = 64000,
                                          .storageUsed = 5000,
                                          .batCap = 64};
    auto sim = link.plug("rec", profile);
    // Progress 1 is a transfer left running, which the start must reset; the project with progress
    // 2 is finished and must stay as it is.
    const auto stuck = link.addProject("left running", {}, 1, false);
    const auto done = link.addProject("done", {}, 2, false);

    const auto started = awaitTask(service().init());
    ASSERT_TRUE(started) << started.error();
    // The attach goes on after init has returned, so the list has to be awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices().size() == 1; }, 10000)) << link.log.join('\n').toStdString();

    // The recorder's battery value of 64 arrives as useBattery, while totalBattery is 100 although
    // the profile does not set it. The comparison covers the whole record.
    const usb::DeviceInfo expected{.path = sim->path(),
                                   .name = "Ostra-42",
                                   .model = "os1",
                                   .sn = "OS1B0000042",
                                   .version = "2.0.1",
                                   .totalBattery = 100,
                                   .useBattery = 64,
                                   .storageTotal = 64000,
                                   .storageUsed = 5000};
    EXPECT_EQ(devices().front(), expected);
    EXPECT_EQ(link.state->selected(), expected);
    // One event for the start: selecting the first recorder is announced once.
    EXPECT_EQ(streamPaths(), std::vector<std::string>{sim->path()});
    EXPECT_EQ(commandsOf(*sim, usb::kOptDeviceInfo), 1u);
    EXPECT_EQ(commandsOf(*sim, usb::kOptBattery), 1u);

    const auto reports = events.events();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "FD2503002001");
    EXPECT_EQ(reports[0].udmap.value("model", ""), "Ostra-42") << "the recorder's name stands in the model field";
    EXPECT_EQ(reports[0].udmap.value("sn", ""), "OS1B0000042");
    EXPECT_EQ(reports[0].udmap.value("account", ""), kPhone);

    // Awaited apart from the device list, because nothing here ties the reset to the attach.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.project(stuck.id).transferProgress == -1; }, 5000));
    EXPECT_EQ(link.project(done.id).transferProgress, 2);
    EXPECT_EQ(link.lines("_fixStuckTransfers found 1 stuck projects").size(), 1);
    EXPECT_EQ(link.lines(QString("Reset stuck project [id: %1] to transfer failed").arg(stuck.id)).size(), 1);
}

TEST_F(DiscoveryTest, ASecondRecorderIsAppendedAndUnpluggingTheSelectedOneMovesTheSelection) {
    auto first = link.plug("rec-a");
    ASSERT_TRUE(awaitTask(service().init()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices().size() == 1; }, 10000));

    ostrasim::DeviceProfile second;
    second.sn = "OS1A0000002";
    auto other = link.plug("rec-b", second);  // a device change the host reports
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices().size() == 2; }, 10000));
    EXPECT_EQ(devices()[1].path, other->path());
    EXPECT_EQ(selectedPath(), first->path()) << "a second recorder does not move the selection";

    // Reported again on the same path: the entry is replaced where it stands.
    second.sn = "OS1A0000003";
    other->setDevice(second);
    // Reported by hand: the port did not change, so the monitor has nothing to tell, but the
    // recorder now answers with another serial number.
    service().onDeviceChanged(other->path(), true);
    ASSERT_TRUE(drained());
    ASSERT_EQ(devices().size(), 2u);
    EXPECT_EQ(devices()[1].sn, "OS1A0000003");

    first->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices().size() == 1; }, 10000));
    EXPECT_EQ(selectedPath(), other->path());
    other->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices().empty(); }, 10000));
    EXPECT_EQ(selectedPath(), std::nullopt);
    // Three events in all: the first recorder, the move to the second when the first goes, and
    // none at the end. The second attach of rec-b adds no event, since the selection stayed on
    // rec-a.
    EXPECT_EQ(streamPaths(), (std::vector<std::string>{first->path(), other->path(), "none"}));
    // rec-a once and rec-b twice make three; the removals report nothing.
    EXPECT_EQ(events.events().size(), 3u) << "one report per successful attach";
}

// selectedDevice falls back to the first entry when nothing is selected and also stores it. The
// order of the checks matters: selected holds the device only because selectedDevice was read
// before it.
TEST_F(DiscoveryTest, ReadingTheSelectionPicksTheFirstDeviceWithoutAStreamEvent) {
    usb::DeviceInfo a, b;
    a.path = "/dev/a";
    b.path = "/dev/b";
    link.state->updateDeviceList({a, b});
    EXPECT_EQ(link.state->selectedDevice(), a);
    EXPECT_EQ(link.state->selected(), a);
    EXPECT_TRUE(stream.empty());
}

// --- attaches that end without a device ---

struct RefusedCase {
    const char* name;
    std::string portName;
    uint16_t vendorId = 4310;
    // The two defaults are the ids the attach accepts; the cases for other ids change one of them
    // at a time.
    uint16_t productId = 45066;
    std::vector<ReplyFault> infoFaults;  // for the 62001 replies
    size_t frames;                       // command frames the recorder received
    std::string logged;                  // a fragment of the line that says why
};
// Makes a failing case print its name instead of the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedAttachTest : public DiscoveryTest, public ::testing::WithParamInterface<RefusedCase> {};

// However the attach is refused, it must leave no trace: no list entry, no selection, no stream
// event and no report. The frame count tells how far it got.
TEST_P(RefusedAttachTest, NoDeviceNoSelectionNoReport) {
    const auto& c = GetParam();
    auto sim = plugWithIds(c.portName, c.vendorId, c.productId);
    // Scripted before the arrival is reported, so the first device info request already meets the
    // fault.
    sim->scriptCommand(usb::kOptDeviceInfo, c.infoFaults);
    service().onDeviceChanged(sim->path(), true);
    ASSERT_TRUE(drained());
    EXPECT_TRUE(devices().empty());
    EXPECT_EQ(selectedPath(), std::nullopt);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(sim->commands().size(), c.frames);
    // Exactly one line, so a refusal that is logged again by a second try fails as well.
    EXPECT_EQ(link.lines(QString::fromStdString(c.logged)).size(), 1) << link.log.join('\n').toStdString();
    EXPECT_TRUE(events.events().empty());
}

// The ids and the path are checked before anything is written, so the last four cases expect 0
// frames. The logged ids are decimal: 0x1234 is 4660 and 0x5678 is 22136. The silent and
// notAnObject cases stop after one request, without a second try; wronglyTyped gets as far as two
// frames before the exception.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAttachTest,
    ::testing::Values(
        // The one-shot exchange answers REAL_TIMEOUT, which ends the tries at once.
        RefusedCase{"silent", "rec", 4310, 45066, {{Fault::Silence}}, 1, "] REAL_TIMEOUT! path: "},
        RefusedCase{
            "wronglyTyped", "rec", 4310, 45066, {{Fault::WrongTypes}}, 2, "exception in handleDeviceAttached for "},
        RefusedCase{"notAnObject",
                    "rec",
                    4310,
                    45066,
                    {{Fault::JsonArray}},
                    1,
                    "after get device info, but device is not response! path: "},
        RefusedCase{"otherVendor", "rec", 0x1234, 45066, {}, 0, " with VID: 4660 PID: 45066"},
        RefusedCase{"otherProduct", "rec", 4310, 0x5678, {}, 0, " with VID: 4310 PID: 22136"},
        RefusedCase{"bluetoothPath", "Bluetooth-rec", 4310, 45066, {}, 0, "blocked device path matched blacklist: "},
        RefusedCase{
            "debugConsolePath", "debug-console", 4310, 45066, {}, 0, "blocked device path matched blacklist: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a recorder that stays silent, a port that cannot be opened is tried again, three times in
// all, and the final refusal is logged once after the last try.
TEST_F(DiscoveryTest, ARegisteredPortWithNothingBehindItGetsThreeTries) {
    const std::string ghost = link.env.linkFolder() + "/ghost";
    // Registers the port's description without starting a simulator, so the host knows the path
    // but finds nothing there.
    link.env.writePort("ghost.json", ostrasim::SimEnvironment::portJson(ghost));
    service().onDeviceChanged(ghost, true);
    ASSERT_TRUE(drained(20000));
    EXPECT_EQ(link.lines("get device info, retry time: ").size(), 3);
    EXPECT_EQ(link.lines("get device info, retry time: 2, request: ").size(), 1);
    EXPECT_EQ(
        link.lines("after get device info, but device is not response! path: " + QString::fromStdString(ghost)).size(),
        1)
        << "REAL_PORT_NOT_FOUND is not hexadecimal";
    EXPECT_TRUE(devices().empty());
}

// A missing battery reply does not refuse the attach, whereas a missing device info reply does.
TEST_F(DiscoveryTest, ARecorderThatAnswersInfoButNotBatteryIsAttachedWithBatteryZero) {
    auto sim = link.plug("rec");
    sim->scriptCommand(usb::kOptBattery, {{Fault::Silence}});
    service().onDeviceChanged(sim->path(), true);
    ASSERT_TRUE(drained());
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].useBattery, 0);
    // The battery request got no answer, so the used storage must come from the device info reply.
    EXPECT_EQ(devices()[0].storageUsed, 1200);
}

// --- unplugging while the queue works ---

TEST_F(DiscoveryTest, ARecorderUnpluggedDuringItsAttachIsNotAdded) {
    auto sim = link.plug("rec");
    // The reply takes 150 ms, which leaves time to report the removal in the middle of the attach.
    sim->scriptCommand(usb::kOptDeviceInfo, {{Fault::Late, 150}});
    service().onDeviceChanged(sim->path(), true);
    // Once the request has reached the recorder, the attach is surely running and no longer just
    // queued.
    ASSERT_TRUE(sim->waitForCommands(1, 5s));
    // Only the report says the recorder has gone; the simulator stays plugged in and goes on
    // answering, so the attach itself succeeds and its result has to be thrown away.
    service().onDeviceChanged(sim->path(), false);  // the head's attach goes on
    ASSERT_TRUE(drained());
    EXPECT_EQ(commandsOf(*sim, usb::kOptBattery), 1u) << "the running attach was not cut short";
    EXPECT_TRUE(devices().empty());
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(events.events().empty());

    // The earlier removal must not stick to the path, or this arrival would be dropped as well.
    service().onDeviceChanged(sim->path(), true);  // plugged in again: a new attach
    ASSERT_TRUE(drained());
    EXPECT_EQ(devices().size(), 1u);
}

// A removal treats the port being attached and the ports behind it differently: the waiting one is
// simply taken out of the queue.
TEST_F(DiscoveryTest, UnpluggingAPortThatWaitsInTheQueueDropsIt) {
    auto first = link.plug("rec-a");
    auto waiting = link.plug("rec-b");
    first->scriptCommand(usb::kOptDeviceInfo, {{Fault::Late, 150}});
    service().onDeviceChanged(first->path(), true);
    service().onDeviceChanged(waiting->path(), true);
    // The port being attached counts too. The event loop does not run between these calls, so the
    // late reply of the first recorder cannot shorten the queue before it is checked.
    EXPECT_EQ(service().queueSize(), 2u);
    service().onDeviceChanged(waiting->path(), false);
    EXPECT_EQ(service().queueSize(), 1u);
    EXPECT_EQ(link.lines("Removed pending device " + QString::fromStdString(waiting->path()) +
                         " from queue because it was detached before processing.")
                  .size(),
              1);
    ASSERT_TRUE(drained());
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].path, first->path());
    // The dropped recorder was not written to at all.
    EXPECT_TRUE(waiting->commands().empty());
}

// --- ports held by a transfer or a live stream ---

TEST_F(DiscoveryTest, APortInUseIsNeitherClosedNorWrittenToByAnAttachOrABatteryRefresh) {
    auto sim = link.plug("rec");
    usb::DeviceInfo device;
    device.path = sim->path();
    device.useBattery = 87;
    device.storageUsed = 1200;
    // Entered by hand with known values, so a refresh that wrongly went through would have
    // something to change.
    link.state->updateDeviceList({device});
    {
        // Holds the port until the closing brace of this block.
        BusyPortMark busy(sim->path());
        service().onDeviceChanged(sim->path(), true);
        // The queue drains although the arrival is still open: a port that waits for its release
        // is kept outside the queue.
        ASSERT_TRUE(drained());
        awaitTask(UsbService::updateDeviceBattery(device));
        EXPECT_TRUE(service().waitsForRelease(sim->path()));
    }
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_EQ(devices(), std::vector<usb::DeviceInfo>{device});
    // The arrival waited for the port and is attached now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return commandsOf(*sim, usb::kOptDeviceInfo) == 1; }, 10000));
    ASSERT_TRUE(drained());
}

// --- battery refresh ---

struct BatteryCase {
    const char* name;
    int batCap;
    int storageUsed;
    std::vector<ReplyFault> faults;
    // The starting values 87 and 1200 are set in the test body; a case that expects them again is
    // one in which nothing was taken over.
    int64_t useBattery;  // afterwards, from 87
    int64_t storage;     // afterwards, from 1200
};
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class BatteryRefreshTest : public DiscoveryTest, public ::testing::WithParamInterface<BatteryCase> {};

// The refresh changes the stored record itself. Listeners of the selection hear of it, while those
// of the device list and of the selection stream do not.
TEST_P(BatteryRefreshTest, NewValuesAreAppliedInPlaceAndAFailedRefreshKeepsTheOld) {
    const auto& c = GetParam();
    ostrasim::DeviceProfile profile;
    profile.batCap = c.batCap;
    profile.storageUsed = c.storageUsed;
    auto sim = link.plug("rec", profile);
    sim->scriptCommand(usb::kOptBattery, c.faults);
    usb::DeviceInfo device;
    device.path = sim->path();
    device.useBattery = 87;
    device.storageUsed = 1200;
    link.state->updateDeviceList({device});
    link.state->updateSelectedDevice(device);
    // Drops the event that the selection just above has caused, so that the stream shows only what
    // the refresh does.
    stream.clear();
    int listChanges = 0, selectionChanges = 0;
    // Registered after the setup, so both counters start with the refresh.
    link.state->deviceList.listen([&](const auto&) { ++listChanges; });
    link.state->selected.listen([&](const auto&) { ++selectionChanges; });

    awaitTask(UsbService::updateDeviceBattery(device));
    EXPECT_EQ(listChanges, 0) << "the device list is not set again (its screens would rebuild)";
    // The condition is the whole or-expression: one changed value is enough for a notification,
    // and two changed values still give one. For storageOnly, 87 is kept but 1500 differs from
    // 1200, so 1 is expected; for zeros it is 0.
    EXPECT_EQ(selectionChanges, c.useBattery != 87 || c.storage != 1200 ? 1 : 0);
    EXPECT_EQ(commandsOf(*sim, usb::kOptBattery), 1u);
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].useBattery, c.useBattery);
    EXPECT_EQ(devices()[0].storageUsed, c.storage);
    EXPECT_EQ(link.state->selected()->useBattery, c.useBattery) << "the selection shows the same record";
    EXPECT_TRUE(stream.empty());
}

// A zero counts as no value, and each field is judged by itself: zeros keeps 87 and 1200, while
// storageOnly keeps 87 and takes 1500. A silent or wrongly typed reply changes neither field.
INSTANTIATE_TEST_SUITE_P(Table, BatteryRefreshTest,
                         ::testing::Values(BatteryCase{"newValues", 55, 1300, {}, 55, 1300},
                                           BatteryCase{"silent", 55, 1300, {{Fault::Silence}}, 87, 1200},
                                           BatteryCase{"zeros", 0, 0, {}, 87, 1200},
                                           BatteryCase{"storageOnly", 0, 1500, {}, 87, 1500},
                                           BatteryCase{"wronglyTyped", 55, 1300, {{Fault::WrongTypes}}, 87, 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the real pauses ---

TEST_F(DiscoveryTest, EveryTryIsFollowedByTheRealHalfSecondPause) {
    // Undoes the short delays of SetUp, since this test measures the real ones.
    service().setDelays({});
    auto answering = link.plug("rec-a");
    auto silent = link.plug("rec-b");
    silent->scriptCommand(usb::kOptDeviceInfo, {{Fault::Silence}});
    QElapsedTimer clock;
    clock.start();
    service().onDeviceChanged(answering->path(), true);
    ASSERT_TRUE(drained());
    EXPECT_GE(clock.elapsed(), 500) << "also after a good try";
    clock.restart();
    service().onDeviceChanged(silent->path(), true);
    ASSERT_TRUE(drained());
    // Just a lower bound of 800 ms, measured from a clock restarted after the first recorder was
    // done.
    EXPECT_GE(clock.elapsed(), 300 + 500) << "the host's 300 ms window, then one pause";
    // The silent recorder is not listed, so the one entry is the recorder that answered.
    EXPECT_EQ(devices().size(), 1u);
}

}  // namespace
