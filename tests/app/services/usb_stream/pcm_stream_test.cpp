// A live stream as the simulated recorder sees it: the control sequence,
// the audio it assembles, what is stored on the project, and the port that
// is held while the stream runs and free afterwards.

#include "app/services/usb/usb_service.h"
#include "tests/app/services/usb_stream/pcm_stream_fixture.h"

namespace {

TEST_F(PcmStreamTest, StartPauseResumeEndAsTheRecorderSeesIt) {
    ASSERT_TRUE(init());
    EXPECT_TRUE(stream->isStarted());
    EXPECT_EQ(storedProgress(), 1);
    // The status query comes first and the start command second, both before init returns.
    ASSERT_EQ(sim->commands().size(), 2u);
    EXPECT_EQ(sim->commands()[0]["opt"], 72034);
    EXPECT_EQ(sim->commands()[0]["fileName"], expectedFileName());
    const auto start = sim->commands()[1];
    EXPECT_EQ(start["opt"], 72028);
    EXPECT_EQ(start["ctrl"], 0);
    EXPECT_EQ(start["realtime"], 1);
    EXPECT_FALSE(start.contains("keep_old_file"));
    EXPECT_TRUE(BusyPorts::instance().isBusy(sim->path())) << "a battery refresh must leave the port alone";

    send(3000);  // cut into 2560 and 440 at once
    // A packet is one finished chunk, so the 3000 bytes count as 2.
    ASSERT_TRUE(waitForPackets(2));

    stream->pause();
    // Waits until the pause has reached the recorder as the third command, after status and start.
    ASSERT_TRUE(sim->waitForCommands(3, 5s));
    // Bypasses the fixture's send, so these bytes stay out of the expected audio.
    stream->send(pcmBytes(6000));  // while paused: neither cached nor counted
    EXPECT_EQ(stream->buffer().cached(), 0u);
    EXPECT_EQ(stream->buffer().chunks(), 2);

    stream->resume();
    // Each 1000 bytes are cached until 3000 have gathered. Six calls therefore make 4 chunks,
    // which brings the total from 2 to 6.
    for (int i = 0; i < 6; ++i) send(1000);  // 2560 and 440 at 3000 bytes, again at 6000
    ASSERT_TRUE(waitForPackets(6));
    send(700);  // stays in the cache until the end

    EXPECT_TRUE(end());
    EXPECT_FALSE(stream->isStarted());
    EXPECT_FALSE(stream->hasWorker());
    const auto transfer = lastTransfer();
    EXPECT_EQ(transfer.fileName, expectedFileName());
    EXPECT_EQ(transfer.realtime, 1);
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(transfer.ended);
    EXPECT_EQ(transfer.pcm, sent) << "every byte sent outside the pause, in order";
    // 2 chunks before the pause, 4 after it, and the cached 700 bytes flushed by the end.
    EXPECT_EQ(sim->pcmFrames(), 7u);
    EXPECT_EQ(stream->lostPackets(), 0);
    EXPECT_EQ(storedProgress(), 2);
    EXPECT_EQ(link.lines("[Transfer Summary] Total Chunk: 7").size(), 1) << link.log.join('\n').toStdString();
    EXPECT_EQ(link.lines("[Transfer Summary] Loss rate: 0.00 %").size(), 1);
    EXPECT_TRUE(portIsFree());
}

TEST_F(PcmStreamTest, EndSendsTheWaitingChunksAndTheRestBeforeTheEndCommand) {
    ASSERT_TRUE(init());
    send(20 * kPcmChunk + 700);
    // The send makes 21 pieces: 20 full chunks and one of 700 bytes. The first is already on its
    // way, so 20 wait. The check comes before the event loop runs again, while none has been
    // answered.
    EXPECT_EQ(stream->buffer().waiting(), 20u) << "one chunk in flight, the rest waiting";
    send(300);  // cached
    EXPECT_TRUE(end());
    const auto transfer = lastTransfer();
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 3}));
    EXPECT_EQ(transfer.pcm, sent);
    EXPECT_EQ(sim->pcmFrames(), 22u) << "20 chunks, 700 bytes cut at once, the cached 300 as the last";
    EXPECT_EQ(stream->packets(), 22);
    EXPECT_EQ(link.lines("[Transfer Summary] Total packets: 22").size(), 1);
}

TEST_F(PcmStreamTest, ExitFlushesTellsTheRecorderAndKeepsTheProgress) {
    ASSERT_TRUE(init());
    send(2 * kPcmChunk + 100);
    EXPECT_TRUE(exit());
    const auto transfer = lastTransfer();
    // Exit is announced with 4 where end uses 3, and the queued audio still goes out before it.
    EXPECT_EQ(transfer.controls, (std::vector<int>{0, 4}));
    EXPECT_EQ(transfer.pcm, sent);
    // The progress stays at the 1 stored by init; only end moves it to 2.
    EXPECT_EQ(storedProgress(), 1);
    EXPECT_TRUE(link.lines("Transfer Summary").empty()) << "exit records no end time";
    EXPECT_TRUE(portIsFree());
    EXPECT_FALSE(exit()) << "a second exit finds nothing started";
}

TEST_F(PcmStreamTest, NothingRunsAfterTheStopReturns) {
    ASSERT_TRUE(init());
    send(6 * kPcmChunk);
    EXPECT_TRUE(end());
    const size_t frames = sim->pcmFrames();
    const size_t commands = sim->commands().size();
    // Marks the end of the log so that the last check sees just the lines written after the stop.
    const qsizetype lines = link.log.size();
    // The stopped stream must ignore all three calls; the wait gives any stray work time to show.
    stream->send(pcmBytes(3 * kPcmChunk));
    stream->pause();
    stream->resume();
    QTest::qWait(300);
    EXPECT_EQ(sim->pcmFrames(), frames);
    EXPECT_EQ(sim->commands().size(), commands);
    EXPECT_TRUE(link.log.mid(lines).filter("PCM chunk").empty());
}

TEST_F(PcmStreamTest, AnUnpluggedRecorderLosesTheChunksAndTheEnd) {
    ASSERT_TRUE(init());
    send(kPcmChunk);
    ASSERT_TRUE(waitForPackets(1));
    sim->unplug();
    stream->send(pcmBytes(2 * kPcmChunk));
    // Failed chunks count as packets too: 1 delivered and 2 lost make 3.
    ASSERT_TRUE(waitForPackets(3));
    EXPECT_EQ(stream->lostPackets(), 2);
    EXPECT_EQ(link.lines("PCM chunk failed: device response invalid JSON").size(), 2)
        << "a failure code is no reply object";
    // The end command cannot reach the recorder, so the result is false even though the project is
    // marked as ended.
    EXPECT_FALSE(end());
    EXPECT_EQ(storedProgress(), 2) << "the end stores 2 whatever the recorder answers";
}

TEST_F(PcmStreamTest, ADestroyedStreamStopsItsWorkerAndGivesThePortBack) {
    // The session drops the stream without ending it when the recorder goes.
    ASSERT_TRUE(init());
    send(8 * kPcmChunk);
    stream.reset();
    // Taken after the reset has returned, when the worker must already have stopped with chunks
    // possibly still queued. A later frame would mean it outlived its stream.
    const size_t frames = sim->pcmFrames();
    EXPECT_TRUE(portIsFree());
    QTest::qWait(200);
    EXPECT_EQ(sim->pcmFrames(), frames);
}

TEST_F(PcmStreamTest, WithoutAStartedStreamNothingIsSent) {
    // Made by hand because init, which usually creates the stream, is not called here.
    makeStream();
    stream->send(pcmBytes(3 * kPcmChunk));
    stream->pause();
    stream->resume();
    EXPECT_FALSE(end());
    EXPECT_FALSE(exit());
    EXPECT_EQ(stream->buffer().chunks(), 0);
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_EQ(sim->pcmFrames(), 0u);
    // Stopping a stream that never started writes nothing, so the project keeps its initial 0.
    EXPECT_EQ(storedProgress(), 0);
}

TEST_F(PcmStreamTest, WithoutASelectedRecorderInitLeavesTheProjectAlone) {
    link.state->updateDeviceList({});
    link.state->updateSelectedDevice(std::nullopt);
    EXPECT_FALSE(init());
    EXPECT_EQ(link.lines("usbTransferPcmService: init, device is null").size(), 1);
    // Without a device init returns before it stores anything, unlike the refusals that leave -1.
    EXPECT_EQ(storedProgress(), 0);
    EXPECT_TRUE(sim->commands().empty());
}

TEST_F(PcmStreamTest, ABatteryRefreshLeavesTheStreamingPortAlone) {
    ASSERT_TRUE(init());
    send(2 * kPcmChunk);
    usb::DeviceInfo device;
    // The same path as the streaming port, which is how the refresh can tell that it is in use.
    device.path = sim->path();
    device.useBattery = 42;
    awaitTask(UsbService::updateDeviceBattery(device));
    // More audio after the refresh shows that the stream was neither interrupted nor closed by it.
    send(2 * kPcmChunk);
    EXPECT_TRUE(end());
    EXPECT_EQ(commandCount(usb::kOptBattery), 0u) << "no battery command inside the stream";
    EXPECT_EQ(lastTransfer().pcm, sent);
}

}  // namespace
