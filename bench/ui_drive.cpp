// Drives the real program for the whole-program benchmarks, as the road
// tests do: it asks the host's inspection socket where the named widgets
// are and clicks them with xdotool on DISPLAY. Steps run in order; the first
// that fails ends the program with code 1 and says which.
//
//   ui_drive SOCKET STEP...
//     wait:NAME            a widget named NAME is shown (60 s)
//     click:NAME           click it
//     signin:PHONE:PASS    sign in by password from the sign-in page
//     card:CARD:PAGE       press the start button of card CARD, wait for PAGE
//     row:TABLE:PAGE       open the first row of the item view TABLE, wait for PAGE
//     rows:TABLE           wait until the item view TABLE shows rows; prints
//                          "rows N ms", the time since the step before ended
//     hover:NAME           move the pointer over the widget NAME
//     type:NAME:TEXT       click the field NAME and type TEXT
//     rect:NAME            print the widget NAME's place on the screen, X,Y,W,H
//     opens:TABLE:PAGE:BACK:COUNT  COUNT times: click TABLE's first row and
//                          print "open MS", the milliseconds from the click
//                          (XTest) to the first drawing of half a window's
//                          area (DAMAGE), then wait for PAGE and click BACK
//     search:NAME:TEXT:TABLE  type TEXT into the field NAME, wait until the
//                          item view TABLE's first row shows TEXT; prints
//                          "search N ms", the time from the last key
//     fill:SUPPORT:COUNT[:OWNER]  (program stopped) store COUNT projects owned
//                          by OWNER, or by the owner of the newest project in
//                          SUPPORT's database
//     transcript:SUPPORT:COUNT[:fits]  (program stopped) make the newest
//                          stored transcript in SUPPORT's database COUNT pieces
//                          long, one every 1.18 s, a line each (a 5-hour review
//                          at 15,000); with "fits", short pieces that run on,
//                          a paragraph of ten, so that 80 fit in the view

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "app/models/quarn/db/sqlite_database.h"
#include "bench/damage_stopwatch.h"
#include "bench/project_fill.h"
#include "tests/e2e/main_road/road_screen.h"

namespace {

constexpr int kDriveWaitMs = 60000;

bool clickCardStart(const RoadScreen& s, const QString& cardName, const QString& pageName) {
    const auto card = s.waitFor(cardName, kDriveWaitMs);
    if (!card) return false;
    for (const auto& w : s.widgets())
        if (w.name == "cardStartButton" && card->rect.contains(w.rect))
            return s.click(w.rect) && s.waitFor(pageName, kDriveWaitMs).has_value();
    return false;
}

// The place of `table`'s first row once it shows one.
std::optional<QRect> firstRow(const RoadScreen& s, const QString& table) {
    std::optional<QRect> row;
    (void)QTest::qWaitFor(
        [&] {
            if (auto w = s.find(table); w && !w->items.empty()) row = w->items.front().rect;
            return row.has_value();
        },
        kDriveWaitMs);
    return row;
}

bool openFirstRow(const RoadScreen& s, const QString& table, const QString& page) {
    const std::optional<QRect> row = firstRow(s, table);
    return row && s.click(QPoint(row->left() + row->width() / 4, row->center().y())) &&
           s.waitFor(page, kDriveWaitMs).has_value();
}

// Opens the first row of `table` `count` times, each from the press to the
// first large drawing on the screen, and goes back with `back` after each.
bool timeOpens(const RoadScreen& s, const QString& table, const QString& page, const QString& back, int count) {
    DamageStopwatch stopwatch;
    if (!stopwatch.ready()) {
        std::fprintf(stderr, "ui_drive: the display has no XTest or DAMAGE\n");
        return false;
    }
    constexpr long kPageArea = 1100L * 668 / 2;
    for (int i = 0; i < count; ++i) {
        const std::optional<QRect> row = firstRow(s, table);
        if (!row || !stopwatch.hoverAndSettle(row->left() + row->width() / 4, row->center().y(), 300, kDriveWaitMs))
            return false;
        const auto ms = stopwatch.clickUntilDrawn(kPageArea, kDriveWaitMs);
        if (!ms) return false;
        std::printf("open %.2f ms\n", *ms);
        std::fflush(stdout);
        if (!s.waitFor(page, kDriveWaitMs) || !s.clickWidget(back, kDriveWaitMs) || !s.waitFor(table, kDriveWaitMs))
            return false;
    }
    return true;
}

bool signIn(const RoadScreen& s, const QString& phone, const QString& password) {
    return s.waitFor("authPage", kDriveWaitMs) && s.clickItem("authTabs", "密码登录") && s.waitFor("passwordField") &&
           s.fill("accountField", phone) && s.fill("passwordField", password) && s.clickWidget("agreementBox") &&
           s.clickWidget("passwordLoginButton") && s.waitFor("homePage", kDriveWaitMs);
}

// The owner of the newest stored project: the signed-in user of the run.
std::optional<QString> newestOwner(const QString& support) {
    auto db = quarn::SqliteDatabase::open((support + "/database/default.sqlite").toStdString());
    if (!db) return std::nullopt;
    auto stmt = db.value()->prepare("SELECT \"userId\" FROM \"ProjectInfo\" ORDER BY \"id\" DESC LIMIT 1");
    if (!stmt || stmt.value().step() != quarn::SqliteStatement::Step::Row) return std::nullopt;
    return QString::fromStdString(stmt.value().text(0));
}

// The path of the newest stored transcript (the json file of a project's
// recognised text).
std::optional<std::string> newestTranscript(const QString& support) {
    auto db = quarn::SqliteDatabase::open((support + "/database/default.sqlite").toStdString());
    if (!db) return std::nullopt;
    auto stmt = db.value()->prepare(
        "SELECT \"filePath\" FROM \"FileInfo\" WHERE \"jsonType\" = 'ast_original' ORDER BY \"id\" DESC LIMIT 1");
    if (!stmt || stmt.value().step() != quarn::SqliteStatement::Step::Row) return std::nullopt;
    return stmt.value().text(0);
}

bool lengthenTranscript(const QString& support, int count, bool fits) {
    const auto path = newestTranscript(support);
    if (!path) return false;
    nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        nlohmann::ordered_json attributes;
        attributes["is-final"] = true;
        attributes["shorthand-start"] = i * 1180;
        attributes["shorthand-end"] = (i + 1) * 1180;
        attributes["shorthand-language"] = "zh";
        nlohmann::ordered_json piece;
        piece["insert"] = fits ? "第" + std::to_string(i) + (i % 10 == 9 ? "句。\n" : "句，")
                               : "第" + std::to_string(i) + "句话，会议记录里说到这里为止了。\n";
        piece["attributes"] = attributes;
        pieces.push_back(piece);
    }
    std::ofstream out(*path, std::ios::trunc);
    out << pieces.dump();
    return bool(out);
}

bool runStep(const RoadScreen& s, const QStringList& step) {
    const QString& kind = step.value(0);
    if (kind == "wait" && step.size() == 2) return s.waitFor(step[1], kDriveWaitMs).has_value();
    if (kind == "click" && step.size() == 2) return s.clickWidget(step[1], kDriveWaitMs);
    if (kind == "signin" && step.size() == 3) return signIn(s, step[1], step[2]);
    if (kind == "card" && step.size() == 3) return clickCardStart(s, step[1], step[2]);
    if (kind == "row" && step.size() == 3) return openFirstRow(s, step[1], step[2]);
    if (kind == "rows" && step.size() == 2) {
        // From the end of the step before (a click) to the first rows shown.
        QElapsedTimer timer;
        timer.start();
        const bool shown = s.waitUntil(
            [&](const std::vector<ShownWidget>& widgets) {
                for (const auto& w : widgets)
                    if (w.name == step[1] && !w.items.empty()) return true;
                return false;
            },
            kDriveWaitMs);
        if (shown) std::printf("rows %lld ms\n", static_cast<long long>(timer.elapsed()));
        return shown;
    }
    if (kind == "type" && step.size() == 3) return s.fill(step[1], step[2]);
    if (kind == "opens" && step.size() == 5) return timeOpens(s, step[1], step[2], step[3], step[4].toInt());
    if (kind == "rect" && step.size() == 2) {
        const auto w = s.waitFor(step[1], kDriveWaitMs);
        if (w) std::printf("%d,%d,%d,%d\n", w->rect.x(), w->rect.y(), w->rect.width(), w->rect.height());
        return w.has_value();
    }
    if (kind == "search" && step.size() == 4) {
        // The last key alone and without xdotool's pause after it, so the
        // clock starts as it is sent.
        if (step[2].isEmpty() || !s.fill(step[1], step[2].chopped(1)) || !s.type(step[2].right(1), 0)) return false;
        QElapsedTimer timer;
        timer.start();
        const bool found = s.waitUntil(
            [&](const std::vector<ShownWidget>& widgets) {
                for (const auto& w : widgets)
                    if (w.name == step[3] && !w.items.empty()) return w.items.front().text.contains(step[2]);
                return false;
            },
            kDriveWaitMs);
        if (found) std::printf("search %lld ms\n", static_cast<long long>(timer.elapsed()));
        return found;
    }
    if (kind == "hover" && step.size() == 2) {
        const auto w = s.waitFor(step[1], kDriveWaitMs);
        const QPoint at = w ? w->rect.center() : QPoint();
        return w && s.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    }
    if (kind == "fill" && (step.size() == 3 || step.size() == 4)) {
        const auto owner = step.size() == 4 ? std::optional<QString>(step[3]) : newestOwner(step[1]);
        if (!owner) return false;
        quarn::fill(step[1], step[2].toInt(), *owner);
        return true;
    }
    if (kind == "transcript" && (step.size() == 3 || (step.size() == 4 && step[3] == "fits")))
        return lengthenTranscript(step[1], step[2].toInt(), step.size() == 4);
    std::fprintf(stderr, "ui_drive: unknown step %s\n", qPrintable(step.join(':')));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ui_drive SOCKET STEP...\n");
        return 2;
    }
    const RoadScreen screen(qEnvironmentVariable("DISPLAY"), QString::fromLocal8Bit(argv[1]), QDir::tempPath());
    for (int i = 2; i < argc; ++i) {
        const QStringList step = QString::fromLocal8Bit(argv[i]).split(':');
        if (!runStep(screen, step)) {
            std::fprintf(stderr, "ui_drive: step failed: %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
