/*
 * Extends the session fixture with a network probe that tests can switch off and with shortcuts
 * for the sign-in and registration screens. The probe is installed after the base set-up and
 * removed before the base tear-down, so it is in place for as long as a test runs. The waiting
 * helpers run the event loop until a condition holds or time runs out and return the outcome,
 * which the caller must check.
 */
#pragma once
// The account screens as a user meets them: the session fixture (window,
// router, fake clock, one cloud simulator for the account, business and
// event services) with a fake network probe, and helpers that type, tap and
// read toasts.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/components/buttons.h"
#include "app/components/hover_input_field.h"
#include "app/components/modal_dialog.h"
#include "app/pages/auth/auth_logic.h"
#include "app/pages/auth/auth_page.h"
#include "app/pages/auth/code_box.h"
#include "app/pages/auth/register_logic.h"
#include "app/pages/auth/register_page.h"
#include "app/utils/network_util.h"
#include "tests/app/services/session/session_fixture.h"

namespace auth_test {

using session_test::SessionFixture;

class FakeProbe : public ReachabilityProbe {
public:
    bool online = true;
    bool hasActiveNetworkInterface() override { return online; }
    void quickPing(const QString&, std::function<void(bool)> done) override {
        // The answer is fixed at the time of the call but delivered from the event loop, so the
        // callback does not run inside quickPing and a later change of online does not alter it.
        const bool answer = online;
        QTimer::singleShot(0, [done, answer] { done(answer); });
    }
};

class AuthFixture : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        NetworkUtil::setProbe(&probe);
    }
    void TearDown() override {
        // Overlays are closed and pending events handled while the window and the probe still
        // exist.
        layer->closeAll();
        flush();
        NetworkUtil::setProbe(nullptr);
        SessionFixture::TearDown();
    }
    void openRoute(const QString& name, const QVariant& argument = {}) {
        ASSERT_TRUE(router().replaceAll(name, argument));
        flush();
    }
    template <typename Page>
    Page* page() const {
        // Null when there is no frame or the current page is of another type.
        return frame() ? qobject_cast<Page*>(frame()->page()) : nullptr;
    }
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        // Keys go in at the cursor and do not clear what the field already holds.
        QTest::keyClicks(edit, text);
    }
    static void type(HoverInputField* field, const QString& text) { type(field->lineEdit(), text); }
    void settle(int ms = 100) {
        QTest::qWait(ms);
        flush();
    }
    bool waitRoute(const QString& name, int ms = 10000) {
        return QTest::qWaitFor([&] { return router().currentName() == name; }, ms);
    }
    QStringList toasts() const {
        QStringList out;
        for (QWidget* t : root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
            out << t->property("text").toString();
        return out;
    }
    bool waitToast(const QString& text, int ms = 10000) {
        return QTest::qWaitFor([&] { return toasts().contains(text); }, ms);
    }
    ModalDialog* dialog() const {
        auto dialogs = overlayEntries<ModalDialog>();
        // The last of the open dialogs, or null when none is open.
        return dialogs.empty() ? nullptr : dialogs.back();
    }
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const auto& r : account().requests())
            if (r.path == path) ++n;
        return n;
    }
    std::vector<std::string> ids() { return usage->ids(); }

    FakeProbe probe;
};

}  // namespace auth_test
