#pragma once
// A simulated Ostra recorder for tests and for people: a pseudo-terminal in
// raw mode, published under a stable path (a symlink in the simulator's link
// folder) and registered as a virtual port by `<name>.json` in the
// virtual-ports folder. It speaks the recorder's side of the wire protocol:
// device information (62001), battery (62014), status (72034), transfer
// control (72028: start, pause, resume, end, exit) and PCM frames, which are
// acknowledged with a status and assembled into files.
//
// Every frame received is checked (start flag, header values, length, CRC-8,
// JSON keys, a kept chunk sent again); what fails is recorded in
// violations(), which a test expects to be empty. Frames are read and written
// by the simulator's own codec (sim_frame.h), not the component's. Replies can be scripted to misbehave per command or
// per PCM frame.
//
// A reader thread serves the port; every public function is thread-safe and
// returns without waiting on the device, except the wait* helpers, which take
// a time-out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/ostra-sim/sim_frame.h"

namespace ostrasim {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

enum class Fault {
    None,
    Silence,     // no reply at all
    Late,        // the reply after `delayMs`
    BadCrc,      // the checksum byte flipped
    Noise,       // stray bytes before the frame
    TwoFrames,   // the reply twice in one write
    Truncated,   // the last bytes missing
    Split,       // the reply in two writes, `delayMs` apart
    Oversized,   // the object padded past 256 bytes
    JsonArray,   // the object wrapped in a JSON array
    WrongTypes,  // numbers as strings, strings as numbers
};

struct ReplyFault {
    Fault kind = Fault::None;
    int delayMs = 5;
};

// Parses "silence", "late:300", "split:5", ... ; none for an unknown name.
std::optional<ReplyFault> parseFault(const std::string& text);

struct DeviceProfile {
    std::string sn = "OS1A0000001";
    std::string otaVersion = "1.2.3";
    std::string fwVersion = "fw-1.2.3";
    std::string bleName = "Ostra-Sim";
    int storageTotal = 32000;
    int storageUsed = 1200;
    int batCap = 87;
    int statusErrCode = 0;   // answer to 72034
    int controlErrCode = 0;  // answer to 72028
    int endErrCode = 0;      // answer to 72028 ctrl 3 (end) when not 0; the transfer stays open
    bool endSilent = false;  // no answer at all to 72028 ctrl 3 (end); the transfer stays open
};

struct Options {
    std::string name = "ostra-sim";
    std::string linkFolder;   // where the stable symlink lives; a temp folder when empty
    std::string portsFolder;  // the virtual-ports folder; SONVALE_VIRTUAL_PORTS when empty
    uint16_t vendorId = 4310;
    uint16_t productId = 45066;
    std::string friendlyName = "Ostra recorder (simulated)";
    DeviceProfile device;
};

// One transfer as the recorder saw it.
struct Transfer {
    std::string fileName;
    int realtime = 0;
    std::optional<int> keepOldFile;
    std::vector<int> controls;  // every "ctrl" received, in order
    Bytes pcm;                  // the PCM acknowledged with status 0 in a readable reply, in order
    bool ended = false;         // ctrl 3 or 4 received
};

class OstraSimulator {
public:
    explicit OstraSimulator(Options options = {});
    ~OstraSimulator();
    OstraSimulator(const OstraSimulator&) = delete;
    OstraSimulator& operator=(const OstraSimulator&) = delete;

    // Creates the terminal, the symlink and the registration. False with a
    // reason when the system refuses.
    bool start(std::string* error = nullptr);
    // The stable path, as registered and as the host names the port.
    std::string path() const;

    // Removes the registration and the terminal; the path stops existing.
    void unplug();
    // A new terminal behind the same path, registered again.
    bool replug(std::string* error = nullptr);
    // Holds the port exclusively, as another program would.
    void setBusy(bool busy);

    // Faults for the next replies to `opt`, one per reply, in order.
    void scriptCommand(int opt, std::vector<ReplyFault> faults);
    // Faults for the next PCM acknowledgements.
    void scriptPcm(std::vector<ReplyFault> faults);
    // "status" of the next PCM acknowledgements (then 0 again).
    void scriptPcmStatus(std::vector<int> statuses);
    void setDevice(const DeviceProfile& device);

    // Lines describing every frame received and sent (the command form prints them).
    void setLogger(std::function<void(const std::string&)> log);

    std::vector<Json> commands() const;
    size_t pcmFrames() const;
    std::vector<Transfer> transfers() const;
    // The transfers so far but the last, forgotten here (the last may still
    // take PCM, an end or an exit): for a long run, which would otherwise
    // keep every recording it was sent.
    std::vector<Transfer> takeTransfers();
    std::vector<std::string> violations() const;
    // The violations so far, forgotten here: for a test that expects some.
    std::vector<std::string> takeViolations();

    bool waitForCommands(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForPcmFrames(size_t count, std::chrono::milliseconds timeout) const;

private:
    bool openTerminal(std::string* error);
    void closeTerminal();
    void serve();
    void consume();
    void handleFrame(const wire::Reader::Event& event);
    void handleCommand(const Json& command);
    void handlePcm(const Bytes& pcm);
    void reply(Json object, ReplyFault fault);
    void writeRaw(const Bytes& bytes);
    void violation(std::string text);
    void log(const std::string& line);
    ReplyFault nextFault(std::deque<ReplyFault>& queue);
    bool registerPort();

    Options m_options;
    std::string m_linkPath;
    std::string m_ownedLinkFolder;

    int m_master = -1;
    int m_slave = -1;  // kept open so the master never sees a hang-up between users
    int m_wake[2] = {-1, -1};
    std::thread m_reader;
    wire::Reader m_frames;  // reader thread only
    std::chrono::steady_clock::time_point m_partialSince{};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<int, std::deque<ReplyFault>> m_commandFaults;
    std::deque<ReplyFault> m_pcmFaults;
    std::deque<int> m_pcmStatuses;
    std::vector<Json> m_commands;
    size_t m_pcmFrames = 0;
    std::vector<Transfer> m_transfers;
    bool m_transferOpen = false;
    bool m_paused = false;
    // The last chunk kept after a late acknowledgement: the one a sender
    // that misjudged the delay would send again.
    std::optional<Bytes> m_lastKept;
    std::vector<std::string> m_violations;
    std::function<void(const std::string&)> m_log;
    bool m_busy = false;
};

}  // namespace ostrasim
