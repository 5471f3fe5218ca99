#pragma once
// A private support folder with logging on and the scripted host bound: what
// the wrappers send, answer and log can all be read back.

#include <memory>

#include "app/services/host/native_application_util.h"
#include "tests/app/services/host/scripted_host.h"
#include "tests/support/temp_home.h"

class HostFixture : public TempSupport {
protected:
    void SetUp() override {
        TempSupport::SetUp();
        NativeApplicationUtil::resetForTesting();
        write(path("database/flag.json"), "{\"log_enable\": 1}");
        FileUtil::setSupportPath(support());
        LogUtil::init(FileUtil::getApplicationLogPath(), true);
        host = std::make_unique<ScriptedHost>();
    }
    void TearDown() override {
        host.reset();
        NativeApplicationUtil::resetForTesting();
        TempSupport::TearDown();
    }

    // What the component logged so far.
    QByteArray logText() {
        LogUtil::flush();
        return readAll(LogUtil::currentFilePath());
    }

    // Runs `task` on the loop until it completes.
    template <typename T>
    static std::optional<T> await(QCoro::Task<T> task) {
        std::optional<T> out;
        auto runner = [](QCoro::Task<T> t, std::optional<T>& into) -> QCoro::Task<void> {
            into = co_await std::move(t);
        };
        auto running = runner(std::move(task), out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
        return out;
    }

    std::unique_ptr<ScriptedHost> host;
};
