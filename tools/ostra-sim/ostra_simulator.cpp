/*
 * Plays the recorder's end of a serial conversation over a pseudo-terminal and keeps a record of
 * what the host sent. One reader thread polls the master side, feeds the bytes to m_frames and
 * passes frames with a good checksum through handleFrame to handleCommand or handlePcm. Those
 * update the recorded state under m_mutex, release it, and answer through reply and writeRaw. Test
 * threads script faults and read results under the same mutex, and m_changed wakes the ones that
 * wait. start comes first because it settles the link path that replug publishes; unplug joins the
 * reader before the descriptors close.
 */
#include "tools/ostra-sim/ostra_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <random>

#include "tools/ostra-sim/sim_frame.h"

namespace ostrasim {

namespace fs = std::filesystem;
using Event = wire::Reader::Event;

namespace {

// A frame that has started but not finished within this is truncated.
constexpr auto kPartialFrameLimit = std::chrono::milliseconds(500);
constexpr size_t kMaxFrameLength = 8192;

// Stays within 0 to 65534, the same range handleFrame demands of the host's commands. The engine
// is per thread, so it needs no lock.
uint16_t randomSequenceId() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65534)(engine));
}

// The line delivered the acknowledgement whole, so the host could read it.
bool readableReply(Fault kind) { return kind == Fault::None || kind == Fault::Late || kind == Fault::Split; }
// ... and later than at once.
bool delayedReply(Fault kind) { return kind == Fault::Late || kind == Fault::Split; }

// Reads errno, so it has to run before any cleanup call that could overwrite it; openTerminal
// calls it ahead of closeTerminal for that reason. A null error is accepted and ignored.
void setError(std::string* error, const std::string& text) {
    if (error) *error = text + ": " + std::strerror(errno);
}

// Swaps the JSON types but keeps the keys, so a host that checks only for presence is caught out:
// {"status":0} becomes {"status":"0"}, and {"sn":"abc"} becomes {"sn":1}. Booleans, arrays and
// nested objects pass through unchanged.
Json retype(const Json& object) {
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->is_number())
            out[it.key()] = it->dump();
        else if (it->is_string())
            out[it.key()] = 1;
        else
            out[it.key()] = *it;
    }
    return out;
}

}  // namespace

// Splits the text at the first colon into a name and an optional delay in milliseconds. "late"
// alone gives 400, "late:300" gives 300 and "split" gives 5. A delay is accepted after any known
// name, though reply uses it just for Late and Split.
std::optional<ReplyFault> parseFault(const std::string& text) {
    static const std::map<std::string, Fault> names{
        {"none", Fault::None},           {"silence", Fault::Silence},       {"late", Fault::Late},
        {"badcrc", Fault::BadCrc},       {"noise", Fault::Noise},           {"twoframes", Fault::TwoFrames},
        {"truncated", Fault::Truncated}, {"split", Fault::Split},           {"oversized", Fault::Oversized},
        {"jsonarray", Fault::JsonArray}, {"wrongtypes", Fault::WrongTypes},
    };
    const auto colon = text.find(':');
    // Without a colon, find returns npos and substr(0, npos) yields the whole text, so both forms
    // share this lookup.
    auto it = names.find(text.substr(0, colon));
    if (it == names.end()) return std::nullopt;
    ReplyFault fault{it->second, it->second == Fault::Late ? 400 : 5};
    if (colon != std::string::npos) {
        try {
            fault.delayMs = std::stoi(text.substr(colon + 1));
        } catch (...) {
            // std::stoi throws when no number can be read, as in "late:" or "late:abc", and when
            // the value does not fit an int; both count as a malformed fault rather than falling
            // back to the default delay.
            return std::nullopt;
        }
    }
    return fault;
}

// A folder given in the options wins over the environment variable, which is read once, here. If
// neither is set, the folder stays empty and registerPort has nothing to do.
OstraSimulator::OstraSimulator(Options options) : m_options(std::move(options)) {
    if (m_options.portsFolder.empty())
        if (const char* env = std::getenv("SONVALE_VIRTUAL_PORTS")) m_options.portsFolder = env;
}

// unplug must come first: it joins the reader thread, which still uses the members about to be
// destroyed. Only a folder that start created is deleted; one supplied by the caller is left in
// place.
OstraSimulator::~OstraSimulator() {
    unplug();
    if (!m_ownedLinkFolder.empty()) {
        std::error_code ec;
        fs::remove_all(m_ownedLinkFolder, ec);
    }
}

bool OstraSimulator::start(std::string* error) {
    if (m_options.linkFolder.empty()) {
        // mkdtemp replaces the trailing X characters in place, which is why the template has to be
        // a writable string and why its final value is the folder's path.
        std::string templ = (fs::temp_directory_path() / "ostra-sim-XXXXXX").string();
        if (!::mkdtemp(templ.data())) {
            setError(error, "cannot make the link folder");
            return false;
        }
        // Storing the path in the options as well makes a later start reuse this folder instead of
        // creating a second one.
        m_options.linkFolder = m_ownedLinkFolder = templ;
    }
    m_linkPath = (fs::path(m_options.linkFolder) / m_options.name).string();
    return replug(error);
}

std::string OstraSimulator::path() const { return m_linkPath; }

// Builds the terminal pair, the symlink and the wake pipe, in that order. A failure at any step
// closes whatever was opened so far, so the caller sees either a complete set of descriptors or
// none.
bool OstraSimulator::openTerminal(std::string* error) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // O_NOCTTY above keeps the terminal from becoming the process's controlling terminal. The
    // slave cannot be opened until grantpt and unlockpt have both succeeded.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        setError(error, "posix_openpt");
        closeTerminal();
        return false;
    }
    const char* slaveName = ::ptsname(m_master);
    m_slave = slaveName ? ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    // Raw mode, set below, turns off echo and line editing. Without it the terminal would alter
    // binary frames and send the host's bytes back to it.
    termios t{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0) {
        setError(error, "open the terminal");
        closeTerminal();
        return false;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(m_slave, TCSANOW, &t);
    // create_symlink fails when the name already exists, so a link left by an earlier run is
    // removed first. A missing link is not an error here.
    std::error_code ec;
    fs::remove(m_linkPath, ec);
    fs::create_symlink(slaveName, m_linkPath, ec);
    if (ec || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = "cannot publish " + m_linkPath + ": " + ec.message();
        closeTerminal();
        return false;
    }
    // A flock belongs to one open file, so the lock taken before a replug went away with the old
    // slave. Taking it again keeps the port busy across replugs, and lets setBusy(true) before
    // start have its effect here.
    if (m_busy) ::flock(m_slave, LOCK_EX | LOCK_NB);
    return true;
}

// Works on a partly opened set and can be called twice, because -1 marks a descriptor as closed.
// The other methods rely on that mark to tell whether the port is plugged in.
void OstraSimulator::closeTerminal() {
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Having no ports folder counts as success: the simulator is then reachable by its path alone.
bool OstraSimulator::registerPort() {
    if (m_options.portsFolder.empty()) return true;
    const Json entry{{"path", m_linkPath},
                     {"vendorId", m_options.vendorId},
                     {"productId", m_options.productId},
                     {"friendlyName", m_options.friendlyName}};
    const fs::path target = fs::path(m_options.portsFolder) / (m_options.name + ".json");
    // The temporary file sits in the same folder as the target because a rename is atomic only
    // within one file system.
    const fs::path temp = fs::path(m_options.portsFolder) / ("." + m_options.name + ".tmp");
    {
        // The inner scope closes the stream, and so flushes it, before the rename makes the file
        // visible under its final name.
        std::ofstream out(temp, std::ios::trunc);
        out << entry.dump();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);  // appears whole: a reader never sees half a file
    return !ec;
}

// Also does the work of the first plug-in for start. The old reader is joined before m_frames is
// touched, and the new one runs before the port is registered, so a host that finds the entry
// meets a port already being served. If registration fails, the terminal stays open and served
// until unplug or the destructor.
bool OstraSimulator::replug(std::string* error) {
    unplug();
    if (!openTerminal(error)) return false;
    // Drops a half-received frame from the previous connection, which would otherwise be joined to
    // the first bytes of the new one.
    m_frames.clear();
    m_reader = std::thread([this] { serve(); });
    if (!registerPort()) {
        if (error) *error = "cannot register in " + m_options.portsFolder;
        return false;
    }
    log("plugged in at " + m_linkPath + " -> " + std::string(::ptsname(m_master)));
    return true;
}

// May be called when nothing is plugged in: both the thread and the descriptor are checked first.
// Commands, transfers and violations survive, so a test can still read them afterwards.
void OstraSimulator::unplug() {
    if (m_reader.joinable()) {
        // One byte in the pipe makes the reader's poll return at once. The join has to finish
        // before closeTerminal, or the reader could use a descriptor number that is closed or
        // already reused. A reply that is sleeping out its delay holds up the join.
        const char stop = 1;
        (void)!::write(m_wake[1], &stop, 1);
        m_reader.join();
    }
    if (m_master < 0) return;
    std::error_code ec;
    // The registration goes before the link, so that no entry is left naming a path that has
    // disappeared.
    if (!m_options.portsFolder.empty()) fs::remove(fs::path(m_options.portsFolder) / (m_options.name + ".json"), ec);
    fs::remove(m_linkPath, ec);
    closeTerminal();
    log("unplugged");
}

// LOCK_NB keeps the call from blocking while m_mutex is held, which would stall the reader. While
// unplugged only the flag changes, and openTerminal applies it later.
void OstraSimulator::setBusy(bool busy) {
    std::lock_guard lock(m_mutex);
    m_busy = busy;
    if (m_slave >= 0) ::flock(m_slave, busy ? (LOCK_EX | LOCK_NB) : LOCK_UN);
}

// Appends to what is already queued, so successive calls build one sequence. handleCommand takes
// one entry per command with this opt, and an exhausted queue means normal replies.
void OstraSimulator::scriptCommand(int opt, std::vector<ReplyFault> faults) {
    std::lock_guard lock(m_mutex);
    auto& queue = m_commandFaults[opt];
    queue.insert(queue.end(), faults.begin(), faults.end());
}

void OstraSimulator::scriptPcm(std::vector<ReplyFault> faults) {
    std::lock_guard lock(m_mutex);
    m_pcmFaults.insert(m_pcmFaults.end(), faults.begin(), faults.end());
}

// One entry is used up by each PCM frame, including frames that arrive outside a transfer or
// during a pause.
void OstraSimulator::scriptPcmStatus(std::vector<int> statuses) {
    std::lock_guard lock(m_mutex);
    m_pcmStatuses.insert(m_pcmStatuses.end(), statuses.begin(), statuses.end());
}

void OstraSimulator::setDevice(const DeviceProfile& device) {
    std::lock_guard lock(m_mutex);
    m_options.device = device;
}

void OstraSimulator::setLogger(std::function<void(const std::string&)> log) {
    std::lock_guard lock(m_mutex);
    m_log = std::move(log);
}

std::vector<Json> OstraSimulator::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}
size_t OstraSimulator::pcmFrames() const {
    std::lock_guard lock(m_mutex);
    return m_pcmFrames;
}
std::vector<Transfer> OstraSimulator::transfers() const {
    std::lock_guard lock(m_mutex);
    return m_transfers;
}
// The last transfer has to stay because handleCommand and handlePcm write to m_transfers.back().
// With three transfers stored, the first two are returned and one remains; with one or none, the
// result is empty.
std::vector<Transfer> OstraSimulator::takeTransfers() {
    std::lock_guard lock(m_mutex);
    if (m_transfers.size() < 2) return {};
    std::vector<Transfer> taken(std::make_move_iterator(m_transfers.begin()),
                                std::make_move_iterator(m_transfers.end() - 1));
    m_transfers.erase(m_transfers.begin(), m_transfers.end() - 1);
    return taken;
}
std::vector<std::string> OstraSimulator::violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}
std::vector<std::string> OstraSimulator::takeViolations() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_violations, {});
}

// The count is a total since construction, which a replug does not reset, so a total already
// reached returns at once. False means the time ran out. The command is counted before its reply
// is written, so the host may not have the answer yet when this returns.
bool OstraSimulator::waitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}
bool OstraSimulator::waitForPcmFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_pcmFrames >= count; });
}

// Copies the sink under the lock and calls it after release, so a logger may itself call the
// simulator. m_mutex is not recursive: callers must not hold it here.
void OstraSimulator::log(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_log;
    }
    if (sink) sink(line);
}

// Takes m_mutex, both itself and through log, so code that already holds it must append to
// m_violations directly, as handleCommand and handlePcm do.
void OstraSimulator::violation(std::string text) {
    log("VIOLATION " + text);
    std::lock_guard lock(m_mutex);
    m_violations.push_back(std::move(text));
    m_changed.notify_all();
}

// The reader thread's loop. The 50 ms poll limit matters even on a silent line: consume has to run
// without new bytes to notice that a partial frame has grown too old.
void OstraSimulator::serve() {
    uint8_t buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, 50);
        if (rc < 0 && errno != EINTR) return;
        // Any event on the pipe means stop, and it is checked before the master so that pending
        // input cannot delay an unplug.
        if (fds[1].revents) return;
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                // The clock starts with the first bytes of a frame and is not restarted by later
                // ones, so a frame trickling in slowly still runs into the limit.
                if (m_frames.pending().empty()) m_partialSince = std::chrono::steady_clock::now();
                m_frames.feed(buffer, static_cast<size_t>(n));
            }
        }
        consume();
    }
}

// Drains every complete event from m_frames, then judges what is left. One read may hold several
// frames or just part of one.
void OstraSimulator::consume() {
    while (auto event = m_frames.next()) {
        switch (event->kind) {
            case Event::Kind::Noise:
                violation("noise before a frame: " + std::to_string(event->bytes.size()) + " bytes " +
                          wire::hex(event->bytes.data(), std::min<size_t>(event->bytes.size(), 32)));
                break;
            case Event::Kind::BadLength:
                violation("impossible length " + std::to_string(event->length));
                break;
            case Event::Kind::Frame:
                handleFrame(*event);
                break;
        }
        // Handling an event can take long, as a late reply sleeps on this thread. Restarting the
        // clock keeps that time from counting against bytes that were already buffered behind it.
        m_partialSince = std::chrono::steady_clock::now();
    }
    const Bytes& partial = m_frames.pending();
    if (!partial.empty() && std::chrono::steady_clock::now() - m_partialSince > kPartialFrameLimit) {
        violation("truncated frame: " + std::to_string(partial.size()) + " bytes " +
                  wire::hex(partial.data(), std::min<size_t>(partial.size(), 32)));
        // Discarding the remainder lets the next frame start on an empty buffer and keeps the same
        // bytes from being reported again on the next pass.
        m_frames.clear();
    }
}

// Separates faults that are only noted from those that end the handling. A wrong handle, module,
// message or sequence id is recorded and the frame is still processed; a bad checksum, an unusable
// command or an unknown frame type is recorded and gets no reply.
void OstraSimulator::handleFrame(const Event& event) {
    const wire::Frame& frame = event.frame;
    if (!event.crcOk) {
        violation("bad CRC-8: got " + std::to_string(event.receivedCrc) + ", expected " +
                  std::to_string(event.expectedCrc));
        return;
    }
    if (frame.handle != 0) violation("handle is " + std::to_string(frame.handle));

    if (frame.isCommand()) {
        if (frame.module != 1 || frame.message != 1)
            violation("command frame with module/message " + std::to_string(frame.module) + "/" +
                      std::to_string(frame.message));
        if (frame.sequenceId > 65534) violation("sequence id 65535");
        const auto command = wire::commandObject(frame);
        // The order of these tests matters: operator[] on a const JSON object requires the key to
        // exist, so contains comes first each time. An integer type is required, so "optNum": 5
        // passes while 5.0 and "5" do not.
        if (!command || !command->contains("opt") || !(*command)["opt"].is_number_integer() ||
            !command->contains("optNum") || !(*command)["optNum"].is_number_integer() ||
            (*command)["optNum"].get<int64_t>() < 0 || (*command)["optNum"].get<int64_t>() > 65534) {
            violation("command is not {\"opt\", \"optNum\", ...}: " +
                      std::string(frame.data.begin(), frame.data.end()));
            return;
        }
        handleCommand(*command);
        return;
    }
    if (frame.isPcm()) {
        if (frame.module != 5 || frame.message != 1 || frame.sequenceId != 0)
            violation("PCM frame with module/message/sequence " + std::to_string(frame.module) + "/" +
                      std::to_string(frame.message) + "/" + std::to_string(frame.sequenceId));
        // An oversized chunk is noted but still goes to handlePcm, so the host gets its
        // acknowledgement and the transfer goes on.
        if (frame.data.size() > wire::kPcmChunkBytes)
            violation("PCM chunk of " + std::to_string(frame.data.size()) + " bytes");
        handlePcm(frame.data);
        return;
    }
    violation("unknown version/opCode " + std::to_string(frame.version) + "/" + std::to_string(frame.opCode));
}

// The caller must hold m_mutex, since the queues are also filled by the script calls. An empty
// queue gives a default ReplyFault, which is a normal reply.
ReplyFault OstraSimulator::nextFault(std::deque<ReplyFault>& queue) {
    if (queue.empty()) return {};
    ReplyFault fault = queue.front();
    queue.pop_front();
    return fault;
}

// Chooses the answer and updates the transfer state in one locked step, then replies with the lock
// released. Commands that record a violation are still answered, unless silence was asked for.
void OstraSimulator::handleCommand(const Json& command) {
    log("<- " + command.dump());
    const int opt = command["opt"].get<int>();
    Json answer;
    ReplyFault fault;
    {
        std::lock_guard lock(m_mutex);
        const DeviceProfile& d = m_options.device;
        // Taken before the opt is examined, so each command uses up one scripted entry, even an
        // end that endSilent then overrides.
        fault = nextFault(m_commandFaults[opt]);
        switch (opt) {
            case wire::kOptDeviceInfo:
                answer = Json{{"sn", d.sn},           {"otaVersion", d.otaVersion},     {"fwVersion", d.fwVersion},
                              {"bleName", d.bleName}, {"storageTotal", d.storageTotal}, {"storageUsed", d.storageUsed}};
                break;
            case wire::kOptBattery:
                answer = Json{{"batCap", d.batCap}, {"storageUsed", d.storageUsed}};
                break;
            case wire::kOptStatus:
                if (!command.contains("fileName") || !command.contains("recorderTime"))
                    m_violations.push_back("72034 without fileName or recorderTime");
                answer = Json{{"errCode", d.statusErrCode}};
                break;
            case wire::kOptTransferControl: {
                // A missing ctrl reads as -1, which the range test below reports along with values
                // above 4.
                const int ctrl = command.value("ctrl", -1);
                if (!command.contains("fileName") || !command.contains("systemTime") ||
                    !command["systemTime"].is_string() || !command.contains("realtime") || ctrl < 0 || ctrl > 4)
                    m_violations.push_back("malformed 72028: " + command.dump());
                if (ctrl == 3 && d.endSilent) {
                    // Heard, never answered: the transfer stays open.
                    fault = ReplyFault{Fault::Silence};
                    if (!m_transfers.empty()) m_transfers.back().controls.push_back(ctrl);
                    break;
                }
                // endErrCode applies to an end alone and yields to controlErrCode when it is 0.
                // With endErrCode 7 and controlErrCode 0, an end gets 7 and a pause gets 0; with 0
                // and 5, both get 5.
                const int errCode = ctrl == 3 && d.endErrCode != 0 ? d.endErrCode : d.controlErrCode;
                answer = Json{{"errCode", errCode}};
                // A refused control changes nothing: no transfer starts, pauses or ends, and the
                // value is not added to the controls list.
                if (errCode != 0) break;
                if (ctrl == 0) {
                    Transfer t;
                    t.fileName = command.value("fileName", "");
                    t.realtime = command.value("realtime", 0);
                    if (command.contains("keep_old_file")) t.keepOldFile = command["keep_old_file"].get<int>();
                    m_transfers.push_back(std::move(t));
                    m_transferOpen = true;
                    m_paused = false;
                    // Cleared so that the first chunk of the new recording is not compared with
                    // the last one of the previous recording.
                    m_lastKept.reset();
                } else if (!m_transferOpen) {
                    // An exit right after an end leaves the live mode the ended
                    // transfer was in (the program's shutdown sends both).
                    const bool exitAfterEnd = ctrl == 4 && !m_transfers.empty() &&
                                              !m_transfers.back().controls.empty() &&
                                              m_transfers.back().controls.back() == 3;
                    // The exit is appended to the controls below, so the exemption works once:
                    // after 3, 4 a second 4 finds 4 at the back of the list and is reported.
                    if (!exitAfterEnd)
                        m_violations.push_back("ctrl " + std::to_string(ctrl) + " without a started transfer");
                } else if (ctrl == 1 || ctrl == 2) {
                    m_paused = ctrl == 1;
                } else {
                    m_transfers.back().ended = true;
                    m_transferOpen = false;
                }
                // A start has just pushed its own transfer, so its controls list begins with 0.
                // The check for emptiness covers controls that arrive before any transfer exists.
                if (!m_transfers.empty()) m_transfers.back().controls.push_back(ctrl);
                break;
            }
            default:
                m_violations.push_back("unknown opt " + std::to_string(opt));
                answer = Json{{"errCode", -1}};
        }
        // Malformed, refused and unanswered commands are recorded too, so waitForCommands counts
        // what arrived rather than what succeeded.
        m_commands.push_back(command);
        m_changed.notify_all();
    }
    // Must stay outside the locked block: reply logs, which takes m_mutex again, and may sleep,
    // which would block each caller of the public functions.
    reply(std::move(answer), fault);
}

// Decides whether the recorder keeps a chunk, which depends on the host being able to read a
// status of 0. A chunk whose acknowledgement is lost or damaged is not stored, so the host's
// resend adds it once. Frames outside a transfer or during a pause are not stored, yet they are
// counted and acknowledged.
void OstraSimulator::handlePcm(const Bytes& pcm) {
    ReplyFault fault;
    int status = wire::kStatusOk;
    {
        std::lock_guard lock(m_mutex);
        fault = nextFault(m_pcmFaults);
        if (!m_pcmStatuses.empty()) {
            status = m_pcmStatuses.front();
            m_pcmStatuses.pop_front();
        }
        if (!m_transferOpen) {
            m_violations.push_back("PCM frame outside a transfer");
        } else if (m_paused) {
            m_violations.push_back("PCM frame while paused");
        } else if (m_lastKept && *m_lastKept == pcm) {
            // The recorder kept this chunk and said so in time to be read:
            // a sender that sends it again duplicates audio on the recorder.
            m_violations.push_back("PCM chunk received twice (" + std::to_string(pcm.size()) +
                                   " bytes, acknowledged with status 0 the first time)");
            // A recorder cannot tell a resend from the same audio again: an
            // acknowledged copy is stored like any other chunk.
            if (status == wire::kStatusOk && readableReply(fault.kind))
                m_transfers.back().pcm.insert(m_transfers.back().pcm.end(), pcm.begin(), pcm.end());
            // The comparison covers one repeat: after a late acknowledgement and a reported copy,
            // a third identical chunk is treated as new audio.
            m_lastKept.reset();
        } else if (status == wire::kStatusOk && readableReply(fault.kind)) {
            m_transfers.back().pcm.insert(m_transfers.back().pcm.end(), pcm.begin(), pcm.end());
            // Only a late acknowledgement makes a resend likely; identical
            // chunks in a row (silence) are otherwise legitimate audio.
            if (delayedReply(fault.kind))
                m_lastKept = pcm;
            else
                m_lastKept.reset();
        } else {
            // This chunk was not kept, so sending it again is the right response and must not be
            // taken for a duplicate.
            m_lastKept.reset();
        }
        ++m_pcmFrames;
        m_changed.notify_all();
    }
    log("<- PCM " + std::to_string(pcm.size()) + " bytes");
    reply(Json{{"status", status}}, fault);
}

// Applies a fault at one of two stages. WrongTypes, Oversized and JsonArray change the object
// before it is framed, so the frame around it is valid; the others act on the finished bytes or on
// their timing.
void OstraSimulator::reply(Json object, ReplyFault fault) {
    if (fault.kind == Fault::Silence) {
        log("-> (silence)");
        return;
    }
    if (fault.kind == Fault::WrongTypes) object = retype(object);
    // The 300 characters exceed 256 bytes by themselves, whatever else the object holds.
    if (fault.kind == Fault::Oversized) object["pad"] = std::string(300, 'x');
    const Json payload = fault.kind == Fault::JsonArray ? Json::array({object}) : object;
    Bytes frame = wire::writeCommand(payload, randomSequenceId());
    // Logged before the byte-level faults are applied, so a reply with a damaged checksum or a
    // missing tail looks normal in the log.
    log("-> " + payload.dump());

    switch (fault.kind) {
        case Fault::Late:
            // Sleeps on the reader thread, so nothing else is read or answered in the meantime;
            // incoming bytes wait in the terminal.
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
            break;
        case Fault::BadCrc:
            // Inverting all the bits guarantees a different value whatever the checksum was: 0x3A
            // becomes 0xC5.
            frame.back() ^= 0xFF;
            break;
        case Fault::Noise:
            frame.insert(frame.begin(), {0x01, 0x02, 0x03});
            break;
        case Fault::TwoFrames: {
            // The copy is needed because a vector may not insert a range of its own elements;
            // growing it could invalidate the iterators being read.
            const Bytes copy = frame;
            frame.insert(frame.end(), copy.begin(), copy.end());
            break;
        }
        case Fault::Truncated:
            frame.resize(frame.size() - 5);
            break;
        case Fault::Split: {
            // Rounds down, so a 31-byte frame goes out as 15 bytes and then 16. The first part is
            // written here, and the remainder by the common write at the end.
            const size_t half = frame.size() / 2;
            writeRaw(Bytes(frame.begin(), frame.begin() + static_cast<long>(half)));
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
            frame.erase(frame.begin(), frame.begin() + static_cast<long>(half));
            break;
        }
        default:
            break;
    }
    writeRaw(frame);
}

// A write may accept fewer bytes than offered, so it continues from where the last one stopped. On
// an error other than EAGAIN or EINTR the rest is dropped without a report.
void OstraSimulator::writeRaw(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            return;
        }
    }
}

}  // namespace ostrasim
