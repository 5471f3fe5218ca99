#pragma once
// A private virtual-ports folder for one test (or one person's session):
// made under the temp folder, named in SONVALE_VIRTUAL_PORTS for this process
// while the object lives, and removed with everything in it afterwards.
// Simulated recorders are plugged into it. Not thread-safe; one per test.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/ostra-sim/ostra_simulator.h"

namespace ostrasim {

class SimEnvironment {
public:
    SimEnvironment();
    ~SimEnvironment();
    SimEnvironment(const SimEnvironment&) = delete;
    SimEnvironment& operator=(const SimEnvironment&) = delete;

    const std::string& portsFolder() const { return m_ports; }
    const std::string& linkFolder() const { return m_links; }

    // A started recorder registered here; null (with a test failure message
    // in `error`) when the system refuses a pseudo-terminal.
    std::unique_ptr<OstraSimulator> plug(const std::string& name, DeviceProfile device = {},
                                         std::string* error = nullptr);

    // A registration without a recorder behind it, as any file could say.
    void writePort(const std::string& fileName, const std::string& contents);
    void removePort(const std::string& fileName);
    static std::string portJson(const std::string& path, int vendorId = 4310, int productId = 45066);

private:
    std::string m_root;
    std::string m_ports;
    std::string m_links;
    std::string m_previous;
    bool m_hadPrevious = false;
};

}  // namespace ostrasim
