/*
 * Gives a test a private temporary folder for port registrations and links, and points
 * SONVALE_VIRTUAL_PORTS at it for the object's lifetime. Simulators come from plug; writePort and
 * removePort edit registrations by hand. The variable belongs to the whole process, so overlapping
 * environments must be destroyed in reverse order for the original value to return.
 */
#include "tools/ostra-sim/sim_environment.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace ostrasim {

namespace fs = std::filesystem;

SimEnvironment::SimEnvironment() {
    std::string templ = (fs::temp_directory_path() / "ostra-env-XXXXXX").string();
    if (::mkdtemp(templ.data())) m_root = templ;
    m_ports = m_root + "/ports";
    m_links = m_root + "/links";
    std::error_code ec;
    fs::create_directories(m_ports, ec);
    fs::create_directories(m_links, ec);
    // The separate flag tells a variable that was set but empty from one that was not set, so the
    // destructor can restore either state.
    if (const char* previous = std::getenv("SONVALE_VIRTUAL_PORTS")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    ::setenv("SONVALE_VIRTUAL_PORTS", m_ports.c_str(), 1);
}

SimEnvironment::~SimEnvironment() {
    if (m_hadPrevious)
        ::setenv("SONVALE_VIRTUAL_PORTS", m_previous.c_str(), 1);
    else
        ::unsetenv("SONVALE_VIRTUAL_PORTS");
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
}

std::unique_ptr<OstraSimulator> SimEnvironment::plug(const std::string& name, DeviceProfile device,
                                                     std::string* error) {
    Options options;
    options.name = name;
    options.linkFolder = m_links;
    options.portsFolder = m_ports;
    options.device = device;
    auto simulator = std::make_unique<OstraSimulator>(options);
    // On failure the simulator is destroyed on return, which undoes whatever start had already set
    // up.
    if (!simulator->start(error)) return nullptr;
    return simulator;
}

void SimEnvironment::writePort(const std::string& fileName, const std::string& contents) {
    const fs::path temp = fs::path(m_ports) / ("." + fileName + ".tmp");
    // The stream is a temporary, closed at the end of this statement, so the contents are written
    // out before the rename.
    std::ofstream(temp, std::ios::trunc) << contents;
    std::error_code ec;
    fs::rename(temp, fs::path(m_ports) / fileName, ec);
}

void SimEnvironment::removePort(const std::string& fileName) {
    std::error_code ec;
    fs::remove(fs::path(m_ports) / fileName, ec);
}

std::string SimEnvironment::portJson(const std::string& path, int vendorId, int productId) {
    return Json{{"path", path}, {"vendorId", vendorId}, {"productId", productId}}.dump();
}

}  // namespace ostrasim
