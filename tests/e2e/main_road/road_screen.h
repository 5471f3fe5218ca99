#pragma once
// The program's screen as an outside user meets it, for the whole-program
// road: where the named widgets are (asked of the host's inspection seam,
// SONVALE_INSPECT_SOCKET), real pointer and key events through xdotool on
// the test's X display, and screenshots of the whole screen. Every wait has
// a deadline and keeps the test's event loop turning.

#include <QLocalSocket>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

struct ShownItem {
    QRect rect;
    QString text;
    int row = -1;              // an item view's row
    int piece = -1;            // a transcript view's piece: its index in the list
    bool highlighted = false;  // a transcript view's piece drawn as the one playing
};

struct ShownWidget {
    QString name, className, text;
    QRect rect;
    std::vector<ShownItem> items;  // a tab bar's tabs, an item view's visible rows, a transcript's pieces
};

class RoadScreen {
public:
    RoadScreen(QString display, QString socketPath, QString shotFolder)
        : m_display(std::move(display)), m_socketPath(std::move(socketPath)), m_shotFolder(std::move(shotFolder)) {}

    // The visible named widgets now; empty while the program does not answer.
    std::vector<ShownWidget> widgets() const {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(2000)) return {};
        socket.write("describe\n");
        QByteArray line;
        QDeadlineTimer deadline(5000);
        while (!line.endsWith('\n') && !deadline.hasExpired()) {
            if (socket.waitForReadyRead(100)) line += socket.readAll();
            if (socket.state() != QLocalSocket::ConnectedState) break;
        }
        std::vector<ShownWidget> out;
        const auto doc = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
        if (doc.is_discarded() || !doc.contains("widgets")) return out;
        const auto rectOf = [](const nlohmann::ordered_json& j) {
            return QRect(j.value("x", 0), j.value("y", 0), j.value("w", 0), j.value("h", 0));
        };
        for (const auto& w : doc["widgets"]) {
            ShownWidget shown{QString::fromStdString(w.value("name", "")),
                              QString::fromStdString(w.value("class", "")),
                              QString::fromStdString(w.value("text", "")),
                              rectOf(w),
                              {}};
            if (w.contains("items"))
                for (const auto& i : w["items"])
                    shown.items.push_back({rectOf(i), QString::fromStdString(i.value("text", "")), i.value("row", -1),
                                           i.value("piece", -1), i.value("highlighted", false)});
            out.push_back(std::move(shown));
        }
        return out;
    }

    // The first visible widget named `name` (whose text holds `text`, when given).
    std::optional<ShownWidget> find(const QString& name, const QString& text = {}) const {
        for (auto& w : widgets())
            if (w.name == name && (text.isEmpty() || w.text.contains(text))) return w;
        return std::nullopt;
    }

    // Waits up to `ms` for such a widget.
    std::optional<ShownWidget> waitFor(const QString& name, int ms = 20000, const QString& text = {}) const {
        std::optional<ShownWidget> found;
        (void)QTest::qWaitFor(
            [&] {
                found = find(name, text);
                return found.has_value();
            },
            ms);
        return found;
    }

    // Waits up to `ms` until no visible widget is named `name`.
    bool waitGone(const QString& name, int ms = 20000) const {
        return QTest::qWaitFor([&] { return !find(name); }, ms);
    }

    // Waits up to `ms` for `condition` over the widgets shown.
    bool waitUntil(const std::function<bool(const std::vector<ShownWidget>&)>& condition, int ms = 20000) const {
        return QTest::qWaitFor([&] { return condition(widgets()); }, ms);
    }
    // Waits until the library's table shows a row named `fileName`.
    bool waitForLibraryRow(const QString& fileName, int ms = 20000) const {
        return waitUntil(
            [&](const std::vector<ShownWidget>& all) {
                for (const auto& w : all)
                    if (w.name == "fileTable")
                        for (const auto& item : w.items)
                            if (item.text == fileName) return true;
                return false;
            },
            ms);
    }

    // A left click at the centre of `rect`, as a pointer does: move, then press and release.
    bool click(const QRect& rect) const { return click(rect.center()); }
    bool click(const QPoint& at) const {
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", "1"});
    }
    bool clickWidget(const QString& name, int ms = 20000, const QString& text = {}) const {
        const auto w = waitFor(name, ms, text);
        return w && click(w->rect);
    }
    // Clicks the item of widget `name` whose text holds `text`.
    bool clickItem(const QString& name, const QString& text, int ms = 20000) const {
        std::optional<QRect> target;
        (void)QTest::qWaitFor(
            [&] {
                if (auto w = find(name))
                    for (const auto& item : w->items)
                        if (item.text.contains(text)) target = item.rect;
                return target.has_value();
            },
            ms);
        return target && click(*target);
    }
    // Types into the widget with the keyboard focus.
    // `delayMs` between keystrokes.
    bool type(const QString& text, int delayMs = 30) const {
        return keepKeysFor(text) && xdotool({"type", "--delay", QString::number(delayMs), text});
    }
    // Gives every character of `text` that the keyboard map lacks a key of
    // its own, for good. xdotool types such a character by mapping a spare
    // key to it and mapping the key back at once; a program that reads the
    // key after that (a loaded machine, a sanitizer build) sees no character
    // or another. With a key of its own xdotool remaps nothing.
    bool keepKeysFor(const QString& text) const {
        const QString map = output("xmodmap", {"-pke"});
        if (map.isEmpty()) return false;
        QStringList spare, binds;
        for (const QString& line : map.split('\n')) {
            const QStringList sides = line.split('=');
            if (sides.size() == 2 && sides[1].trimmed().isEmpty()) spare << sides[0].simplified().section(' ', 1);
        }
        const QStringList mapped = map.split(QRegularExpression("\\s+"));
        for (const QChar c : text) {
            if (c.unicode() < 0x80 || c.isSurrogate()) continue;
            const QString keysym = QString("U%1").arg(c.unicode(), 4, 16, QChar('0')).toUpper();
            if (mapped.contains(keysym) || binds.join(' ').contains(keysym)) continue;
            if (spare.isEmpty()) return false;
            binds << "-e" << QString("keycode %1 = %2 %2").arg(spare.takeLast(), keysym);
        }
        return binds.isEmpty() || run("xmodmap", binds);
    }
    bool key(const QString& keys) const { return xdotool({"key", keys}); }
    // Clicks a field and replaces its text by typing.
    bool fill(const QString& name, const QString& text, int delayMs = 30) const {
        return clickWidget(name) && key("ctrl+a") && key("BackSpace") && type(text, delayMs);
    }

    // The whole screen as <shot folder>/<name>.png.
    bool shot(const QString& name) const {
        return run("import", {"-window", "root", m_shotFolder + "/" + name + ".png"});
    }
    QString shotFolder() const { return m_shotFolder; }

    bool xdotool(const QStringList& args) const { return run("xdotool", args); }

private:
    // What `program` writes to its standard output; empty when it fails.
    QString output(const QString& program, const QStringList& args) const {
        return finished(program, args).value_or(QString());
    }
    bool run(const QString& program, const QStringList& args) const { return finished(program, args).has_value(); }
    // Runs an X client on the display; its standard output once it ends well.
    std::optional<QString> finished(const QString& program, const QStringList& args) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(2000);
            return std::nullopt;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QString m_display, m_socketPath, m_shotFolder;
};
