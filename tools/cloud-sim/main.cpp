// cloud-sim: runs the loopback cloud services for people.
//   cloud-sim [--port N] [--config-out FILE] [--account-user PHONE:PASSWORD]...
//             [--offer-update FILE [--force]] [--speech-flood MS]
//             [--fault STEP:KIND[:VALUE[:TIMES]]]... [--order SCRIPT]... [--default-order SCRIPT]
// Draws fresh secrets and a report key pair, writes the services
// configuration that points the application here (mode 0600), prints every
// request it receives (with its check result and any decrypted report), a
// line per speech session opened or closed and per speech violation, and
// runs a Qt event loop until SIGINT or SIGTERM. The account service knows the
// users given (a seeded one, printed, when none is) and prints every SMS code
// it sends. The update service answers that nothing is newer, unless
// --offer-update offers FILE (under its own name, version code 2) as the new
// package, forced with --force.
// --fault spoils a step of the offline orders (a refusal, 500, dropped
// connection, slow, throttled or silent answer) and --order and
// --default-order script their results; order_options.h has the forms.
// --speech-flood makes every speech session send valid results as fast as
// its socket takes them for MS milliseconds from its first audio packet.
// SIGUSR1 ends every account session, as a password change would.

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/cloud-sim/account_service.h"
#include "tools/cloud-sim/cloud_sim.h"
#include "tools/cloud-sim/order_options.h"
#include "tools/cloud-sim/update_service.h"

namespace {

// Written beside the target and renamed over it, so whoever waits for the
// file (scripts/run) never reads half of it; mode 0600, it holds secrets.
bool writeConfig(const std::string& path, const std::string& config) {
    const std::string partial = path + ".partial";
    const mode_t old = umask(077);
    std::ofstream out(partial, std::ios::trunc);
    umask(old);
    out << config << '\n';
    out.close();
    if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string configOut;
    std::vector<std::pair<std::string, std::string>> users;
    std::string offeredFile;
    bool forced = false;
    int floodMs = 0;
    std::vector<cloudsim::FaultOption> faults;
    std::vector<cloudsim::OrderScript> orders;
    std::optional<cloudsim::OrderScript> defaultOrder;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--config-out" && i + 1 < argc) {
            configOut = argv[++i];
        } else if (arg == "--account-user" && i + 1 < argc && std::strchr(argv[i + 1], ':')) {
            const std::string user = argv[++i];
            users.emplace_back(user.substr(0, user.find(':')), user.substr(user.find(':') + 1));
        } else if (arg == "--offer-update" && i + 1 < argc) {
            offeredFile = argv[++i];
        } else if (arg == "--force") {
            forced = true;
        } else if (arg == "--speech-flood" && i + 1 < argc) {
            floodMs = std::atoi(argv[++i]);
        } else if (arg == "--fault" && i + 1 < argc) {
            const auto fault = cloudsim::parseFaultOption(argv[++i], error);
            if (!fault) break;
            faults.push_back(*fault);
        } else if ((arg == "--order" || arg == "--default-order") && i + 1 < argc) {
            auto script = cloudsim::parseOrderScript(argv[++i], error);
            if (!script) break;
            if (arg == "--order")
                orders.push_back(std::move(*script));
            else
                defaultOrder = std::move(*script);
        } else {
            error = "unknown option or missing value: " + arg;
            break;
        }
    }
    if (!error.empty()) {
        std::cerr << "cloud-sim: " << error << '\n'
                  << "usage: cloud-sim [--port N] [--config-out FILE] [--account-user PHONE:PASSWORD]...\n"
                     "                 [--offer-update FILE [--force]] [--speech-flood MS]\n"
                     "                 [--fault STEP:KIND[:VALUE[:TIMES]]]... [--order SCRIPT]... [--default-order "
                     "SCRIPT]\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);                   // ends every account session ("020002")
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the server threads start

    cloudsim::CloudSim sim;
    sim.speech().setObserver([](const std::string& line) { std::cout << line << std::endl; });
    sim.setObserver([](const cloudsim::Received& r) {
        std::cout << r.method << ' ' << r.target << " -> " << r.status << " [" << r.service << "]";
        if (!r.problem.empty()) std::cout << " refused: " << r.problem;
        std::cout << '\n';
        if (!r.report.empty()) std::cout << "  report: " << r.report << '\n';
        std::cout.flush();
    });
    if (users.empty()) {
        users.emplace_back("13800138000", "Sonvale2026");
        std::cout << "account user " << users.front().first << " password " << users.front().second << '\n';
    }
    for (const auto& [phone, password] : users) sim.account().addUser(phone, password);
    if (floodMs > 0) {
        cloudsim::SpeechScript flood;
        flood.floodMs = floodMs;
        sim.speech().setDefaultScript(flood);
    }
    sim.account().setSmsObserver([](const std::string& phone, const std::string& code) {
        std::cout << "SMS code for " << phone << ": " << code << std::endl;
    });
    if (!offeredFile.empty()) {
        std::ifstream probe(offeredFile, std::ios::binary);
        if (!probe) {
            std::cerr << "cloud-sim: cannot read " << offeredFile << '\n';
            return 1;
        }
        cloudsim::UpdatePackage package;
        package.name = offeredFile.substr(offeredFile.find_last_of('/') + 1);
        package.filePath = offeredFile;
        cloudsim::UpdateOffer offer;
        offer.force = forced ? "2" : "0";
        const std::string name = package.name;
        sim.update().offer(std::move(package), offer);
        std::cout << "offering " << name << " as version " << offer.versionCode << (forced ? ", forced" : "") << " ("
                  << sim.update().sizeOf(name) << " bytes, md5 " << sim.update().md5Of(name) << ")\n";
        if (name.find(".exe") == std::string::npos)
            std::cout << "note: the application takes only packages whose name contains \".exe\"\n";
    }
    for (const auto& fault : faults) sim.orders().setFault(fault.step, fault.fault, fault.times);
    for (auto& script : orders) sim.orders().queueOrder(std::move(script));
    if (defaultOrder) sim.orders().setDefaultScript(std::move(*defaultOrder));
    if (!sim.start(port)) {
        std::cerr << "cloud-sim: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    if (!configOut.empty()) {
        if (!writeConfig(configOut, sim.servicesConfig())) {
            std::cerr << "cloud-sim: cannot write " << configOut << '\n';
            return 1;
        }
        std::cout << "configuration written to " << configOut << " (SONVALE_CONFIG=" << configOut << ")\n";
    }
    std::cout << "cloud-sim listening on " << sim.baseUrl() << std::endl;
    std::thread waiter([&] {
        int received = 0;
        while (sigwait(&stopSignals, &received) == 0 && received == SIGUSR1) {
            sim.account().revokeSessions();
            std::cout << "account sessions revoked" << std::endl;
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    waiter.detach();
    const int code = app.exec();
    sim.stop();
    return code;
}
