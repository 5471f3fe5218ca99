/*
 * Maps route names to page factories and sorts the names into groups. find() looks a name up in
 * the fixed table, and build() on the entry runs its factory and wraps the page in a PageFrame.
 * The frame's constructor then asks isBare() and isDimmed() about the same name to choose its
 * layout.
 */
#include "app/router/app_pages.h"

#include <algorithm>

#include "app/pages/auth/auth_page.h"
#include "app/pages/auth/register_page.h"
#include "app/pages/detail_transcribe/detail_transcribe_page.h"
#include "app/pages/detail_translation/detail_translation_page.h"
#include "app/pages/development/development_page.h"
#include "app/pages/file/file_page.h"
#include "app/pages/home/home_page.h"
#include "app/pages/record_transcribe/record_transcribe_page.h"
#include "app/pages/record_translation/record_translation_page.h"
#include "app/pages/settings/settings_page.h"
#include "app/router/custom_get_page.h"
#include "app/utils/log_util.h"

namespace {

bool oneOf(const QString& name, std::initializer_list<QString> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The entries hold factories, so no page is constructed until build() is called, and each build()
// makes a new one.
const std::vector<CustomGetPage>& AppPages::routes() {
    // The pages of the account, file library, settings and live-session
    // subsystems join this table as they are built.
    static const std::vector<CustomGetPage> table{
        {route::auth, [] { return static_cast<QWidget*>(new AuthPage()); }},
        {route::registration, [] { return static_cast<QWidget*>(new RegisterPage()); }},
        {route::home, [] { return static_cast<QWidget*>(new HomePage()); }},
        {route::file, [] { return static_cast<QWidget*>(new FilePage()); }},
        {route::settings, [] { return static_cast<QWidget*>(new SettingsPage()); }},
        {route::development, [] { return static_cast<QWidget*>(new DevelopmentPage()); }},
        {route::detailTranscribe, [] { return static_cast<QWidget*>(new DetailTranscribePage()); }},
        {route::detailTranslation, [] { return static_cast<QWidget*>(new DetailTranslationPage()); }},
        {route::recordTranscribe, [] { return static_cast<QWidget*>(new RecordTranscribePage()); }},
        {route::recordTranslation, [] { return static_cast<QWidget*>(new RecordTranslationPage()); }},
    };
    return table;
}

// The pointer leads into the static table and so stays valid for the rest of the process. Names
// must match exactly; an unknown one answers nullptr.
const CustomGetPage* AppPages::find(const QString& name) {
    for (const CustomGetPage& page : routes())
        if (page.name == name) return &page;
    return nullptr;
}

std::vector<QString> AppPages::names() {
    std::vector<QString> out;
    for (const CustomGetPage& page : routes()) out.push_back(page.name);
    return out;
}

bool AppPages::isBare(const QString& name) { return oneOf(name, {route::auth, route::registration}); }

bool AppPages::isDimmed(const QString& name) {
    return oneOf(
        name, {route::recordTranscribe, route::recordTranslation, route::detailTranscribe, route::detailTranslation});
}

// A live session counts as part of home and a review as part of the files, so their item stays
// selected while such a page is open. The sign-in pages, development and unknown names select
// nothing.
NavItem AppPages::selectedItem(const QString& name) {
    if (oneOf(name, {route::home, route::recordTranscribe, route::recordTranslation})) return NavItem::home;
    if (oneOf(name, {route::file, route::detailTranscribe, route::detailTranslation})) return NavItem::file;
    if (name == route::settings) return NavItem::settings;
    return NavItem::none;
}

QWidget* CustomGetPage::build() const {
    // Calling an empty std::function throws, hence the test. PageFrame accepts a null page and
    // fills in an empty widget.
    QWidget* built = page ? page() : nullptr;
    if (!built) LogUtil::info("appPages", name + " has no page yet; showing the empty frame");
    // Made without a parent, so the caller has to take ownership.
    return new PageFrame(name, built);
}
