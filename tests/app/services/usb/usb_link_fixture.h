#pragma once
// The pieces every device-link test stands on: a private virtual-ports
// folder for simulated recorders, a real database in a temporary support
// folder, a fresh DeviceState in the registry, the link's log lines
// captured, and the host's exports switched on (this executable exports
// them, as the host does).

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "app/framework/registry.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/services/usb/usb_log.h"
#include "runner/serial/usb_exports.h"
#include "tests/support/await_task.h"
#include "tools/ostra-sim/sim_environment.h"

class UsbLink {
public:
    UsbLink() {
        setFfiWindowHandle(reinterpret_cast<void*>(0x1));
        EXPECT_TRUE(m_dir.isValid());
        EXPECT_TRUE(awaitTask(QuarnUtil::initQuarn(m_dir.path())));
        fw::Registry::instance().remove<DeviceState>();
        state = fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
        UsbLog::setSink(
            [this](UsbLogLevel, const QString& tag, const QString& message) { log << tag + ": " + message; });
    }
    ~UsbLink() {
        UsbLog::setSink({});
        fw::Registry::instance().remove<DeviceState>();
        QuarnUtil::closeQuarn();
    }

    std::unique_ptr<ostrasim::OstraSimulator> plug(const std::string& name, ostrasim::DeviceProfile device = {}) {
        std::string error;
        auto sim = env.plug(name, device, &error);
        EXPECT_TRUE(sim) << error;
        return sim;
    }

    // A project with a mono WAV of `pcm` (after a 44-byte header) on disk.
    quarn::ProjectInfo addProject(const QString& name, const QByteArray& pcm, int64_t transferProgress = 0,
                                  bool withWav = true) {
        quarn::ProjectInfo project;
        project.fileName = name;
        project.scene = "transcribe";
        project.transferProgress = transferProgress;
        project.createTime = QDateTime({2026, 12, 1}, {10, 20, 30, 400});
        EXPECT_TRUE(awaitTask(QuarnUtil::insertProject(project)));
        if (withWav) {
            const QString path = m_dir.filePath(name + ".wav");
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(44, 'H') + pcm);
            file.close();
            quarn::FileInfo wav;
            wav.projectInfoId = project.id;
            wav.fileType = "audio";
            wav.audioType = QString("mono_wav");
            wav.filePath = path;
            wav.fileName = name + ".wav";
            EXPECT_TRUE(awaitTask(QuarnUtil::insertFileInfo(project, wav)));
        }
        return project;
    }

    quarn::ProjectInfo project(int64_t id) {
        auto found = awaitTask(QuarnUtil::findProjectById(id));
        EXPECT_TRUE(found && found.value());
        return found && found.value() ? *found.value() : quarn::ProjectInfo{};
    }

    void select(const ostrasim::OstraSimulator& sim) {
        usb::DeviceInfo device;
        device.path = sim.path();
        state->updateDeviceList({device});
        state->updateSelectedDevice(device);
    }

    QStringList lines(const QString& part) const { return log.filter(part); }

    ostrasim::SimEnvironment env;
    QTemporaryDir m_dir;
    DeviceState* state = nullptr;
    QStringList log;
};

// Simple PCM: a ramp that makes misplaced bytes visible.
inline QByteArray pcmOf(int size) {
    QByteArray pcm(size, 0);
    for (int i = 0; i < size; ++i) pcm[i] = static_cast<char>((i * 7 + i / 2560) & 0xFF);
    return pcm;
}
