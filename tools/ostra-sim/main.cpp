// ostra-sim: a simulated recorder on a pseudo-terminal, for watching the
// program talk to a device by hand. Prints every frame it receives and sends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tools/ostra-sim/ostra_simulator.h"

namespace {

// The handler only sets this flag, of the type that a signal handler may write. Unplugging and
// printing are left to main(), since little else may be done inside a handler.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The text goes to stderr both for --help and after a bad option; the exit code, 0 or 2, tells the
// two apart.
void usage() {
    std::cerr
        << "usage: ostra-sim [--ports DIR] [--name NAME] [--link-dir DIR] [--sn SN] [--ble-name NAME] [--battery N]\n"
           "                 [--status-err N] [--control-err N] [--end-err N] [--end-silent] [--busy]\n"
           "                 [--fault OPT=KIND[,KIND...]] [--pcm-fault KIND[,KIND...]] [--pcm-status N[,N...]]\n"
           "  --ports     the virtual-ports folder the host watches (default: $SONVALE_VIRTUAL_PORTS)\n"
           "  KIND        silence, late[:ms], badcrc, noise, twoframes, truncated, split[:ms],\n"
           "              oversized, jsonarray, wrongtypes, none (one per reply, in order)\n"
           "  OPT         62001, 62014, 72034 or 72028\n";
}

// "late,none" gives two items and an empty text gives none. An empty item between two commas is
// kept, but a comma at the end adds nothing.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// Appends to out without clearing it, so a repeated option extends its script. At the first bad
// item it returns false and leaves the earlier ones in out; the caller then gives up altogether.
bool parseFaults(const std::string& text, std::vector<ostrasim::ReplyFault>& out) {
    for (const std::string& item : splitList(text)) {
        auto fault = ostrasim::parseFault(item);
        if (!fault) return false;
        out.push_back(*fault);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ostrasim::Options options;
    // The scripts are collected first because the simulator is built only when all options are
    // known. A list of pairs keeps the order given and allows the same OPT more than once.
    std::vector<std::pair<int, std::vector<ostrasim::ReplyFault>>> commandFaults;
    std::vector<ostrasim::ReplyFault> pcmFaults;
    std::vector<int> pcmStatuses;
    bool busy = false;
    // Bad options and numbers that std::stoi rejects both arrive as exceptions, so one handler
    // prints the message and the usage for all of them.
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the next argument and moves i onto it, so it must be called just once per
            // option. For "--battery 50" it returns "50", and the loop then goes on behind it.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--ports")
                options.portsFolder = value();
            else if (arg == "--name")
                options.name = value();
            else if (arg == "--link-dir")
                options.linkFolder = value();
            else if (arg == "--sn")
                options.device.sn = value();
            else if (arg == "--ble-name")
                options.device.bleName = value();
            else if (arg == "--battery")
                options.device.batCap = std::stoi(value());
            else if (arg == "--status-err")
                options.device.statusErrCode = std::stoi(value());
            else if (arg == "--control-err")
                options.device.controlErrCode = std::stoi(value());
            else if (arg == "--end-err")
                options.device.endErrCode = std::stoi(value());
            else if (arg == "--end-silent")
                options.device.endSilent = true;
            else if (arg == "--busy")
                busy = true;
            else if (arg == "--fault") {
                const std::string script = value();
                const auto eq = script.find('=');
                std::vector<ostrasim::ReplyFault> faults;
                // "62001=late:200,none" splits at index 5 into the option 62001 and two faults.
                // The npos test must come first: npos + 1 wraps to 0, and the whole text would be
                // parsed as faults.
                if (eq == std::string::npos || !parseFaults(script.substr(eq + 1), faults))
                    throw std::invalid_argument("bad --fault " + script);
                commandFaults.emplace_back(std::stoi(script.substr(0, eq)), std::move(faults));
            } else if (arg == "--pcm-fault") {
                if (!parseFaults(value(), pcmFaults)) throw std::invalid_argument("bad --pcm-fault");
            } else if (arg == "--pcm-status") {
                for (const std::string& s : splitList(value())) pcmStatuses.push_back(std::stoi(s));
            } else if (arg == "--help" || arg == "-h") {
                // Help ends the program at once, so arguments after it are not looked at, while a
                // bad one before it is still an error.
                usage();
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + arg);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "ostra-sim: " << e.what() << "\n";
        usage();
        return 2;
    }
    // This is only a warning: the simulator still starts, and its path is printed below for
    // connecting by hand.
    if (options.portsFolder.empty() && !std::getenv("SONVALE_VIRTUAL_PORTS"))
        std::cerr << "ostra-sim: no --ports and no SONVALE_VIRTUAL_PORTS; the port is not registered\n";

    ostrasim::OstraSimulator simulator(options);
    // The logger and the scripts are set before start(), so they already apply to the first frame.
    // std::endl flushes each line, which keeps the output live when it goes to a pipe or file.
    simulator.setLogger([](const std::string& line) { std::cout << line << std::endl; });
    for (auto& [opt, faults] : commandFaults) simulator.scriptCommand(opt, faults);
    simulator.scriptPcm(pcmFaults);
    simulator.scriptPcmStatus(pcmStatuses);
    std::string error;
    // A failed start exits with 1, unlike the 2 for a bad command line.
    if (!simulator.start(&error)) {
        std::cerr << "ostra-sim: " << error << "\n";
        return 1;
    }
    simulator.setBusy(busy);
    // Until here Ctrl-C ends the program in the default way. From here on it wakes pause(), the
    // loop sees the flag, and the program goes through unplug().
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::cout << "ostra-sim: recorder at " << simulator.path() << " (Ctrl-C to unplug and quit)" << std::endl;
    while (!g_stop) ::pause();
    simulator.unplug();
    // Violations are listed once the device is unplugged. They do not change the exit code, so a
    // script has to look for them in the output.
    for (const auto& v : simulator.violations()) std::cout << "violation: " << v << "\n";
    return 0;
}
