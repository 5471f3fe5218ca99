#pragma once
// PolicyDialog: one of the maker's legal texts, fetched from the business
// service every time the dialog opens (without the user's session when
// opened from the sign-in screen) and shown as HTML. The renderer loads
// nothing itself: no file, no remote picture, no web engine; a link goes to
// NativeUrlLauncher. It shows a progress indicator while loading, the text,
// or a reload button after a failure. A tap outside does not close it; its
// close icon does. UI thread only; never blocks.

#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ModalDialog;
class QAbstractButton;
class QLabel;
class QStackedLayout;

// A text browser that fetches no resource: every loadResource answers
// nothing, so images and style sheets named by the agreement stay unloaded.
class OfflineTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

class PolicyDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTag = "PolicyDialog";
    static constexpr QSize kBodySize{680, 556};
    enum class View { loading, content, reload };

    PolicyDialog(QString agreementKey, QString title, bool isAuthPage, QWidget* parent = nullptr);

    // Opens the dialog modally over the window of `context` (null: the root
    // window); completes when it closes. Callers need not wait.
    static QCoro::Task<void> show(QWidget* context, QString agreementKey, QString title, bool isAuthPage = false);
    // The same, answering the dialog (null before a root window exists).
    static ModalDialog* open(QWidget* context, QString agreementKey, QString title, bool isAuthPage = false);

    View view() const;
    bool isLoading() const { return m_loading; }
    QString content() const { return m_content; }
    std::optional<QString> failure() const { return m_failure; }
    QTextBrowser* browser() const { return m_browser; }
    QAbstractButton* reloadButton() const { return m_reload; }
    QWidget* closeButton() const { return m_close; }

    // "重新加载": back to loading and fetch again.
    void reload();

private:
    QCoro::Task<void> fetch();
    void showState();
    void onLink(const QUrl& url);

    QString m_key;
    bool m_isAuthPage;
    QString m_content;
    bool m_loading = true;
    std::optional<QString> m_failure;
    QStackedLayout* m_stack;
    QWidget* m_spinner;
    OfflineTextBrowser* m_browser;
    QWidget* m_reloadArea;
    QAbstractButton* m_reload;
    QWidget* m_close;
};
