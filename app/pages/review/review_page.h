#pragma once
// ReviewPage: what the two review pages share. The page registers its
// controller when it is created, starts the load once on its first turn of
// the event loop and shows the content when the load has ended (an empty
// white panel until then; later resizes keep the content). The content:
// the header (back, name, download, delete, font size), the body (the
// page's transcript lists, or the no-transcript notice) and the playback
// toolbar. A list whose file turns out malformed after the load (the rest
// of a long file is read later) is replaced by its notice then.
// DetailTranscribePage (detail_transcribe/) shows the transcript;
// DetailTranslationPage (detail_translation/) the source and its translation
// side by side.
// Every action goes to the controller. UI thread only; never blocks.

#include <QPointer>
#include <QWidget>

#include "app/pages/review/review_logic.h"

namespace transcript {
class TranscriptListView;
}

class QLabel;
class QVBoxLayout;
class PlaybackToolbar;
class FileDownloadOverlayMenu;

class ReviewPage : public QWidget {
    Q_OBJECT
public:
    ReviewLogic* logic() const { return m_logic.data(); }
    bool contentShown() const { return m_content != nullptr; }
    PlaybackToolbar* toolbar() const { return m_toolbar; }
    QLabel* nameLabel() const { return m_name; }
    FileDownloadOverlayMenu* downloadMenu() const { return m_download; }
    QWidget* fontSizeButton() const { return m_fontSizeButton; }
    // How many times the content was built (once per page).
    int contentBuilds() const { return m_contentBuilds; }

    static constexpr int kNameWidth = 351;

protected:
    ReviewPage(const QString& objectName, ReviewLogic* logic, QWidget* parent);
    // The body when the project has a transcript.
    virtual QWidget* buildTranscript() = 0;
    // A list in its column with its thin scrollbar, redrawn at each font size.
    QWidget* framedList(transcript::TranscriptListView* view, fw::Observable<FontSizeMode>& fontSize);
    // In place of a list whose file could not be read: the source's, or
    // with `translation` the translation's.
    static QWidget* unreadableNotice(bool translation);

private:
    void buildContent();
    // The body again, for lists that became unreadable.
    void rebuildBody();
    QWidget* buildHeader();
    QWidget* buildBody();
    // The image over a grey line of text, centred; `name` prefixes the
    // object names ("<name>Image", "<name>Notice").
    static QWidget* centredNotice(const QString& name, const QString& text);
    QWidget* buildIconButton(const QString& image, const QString& hoverImage, const QString& tooltip,
                             std::function<void()> onTap);

    QPointer<ReviewLogic> m_logic;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_body = nullptr;
    PlaybackToolbar* m_toolbar = nullptr;
    QLabel* m_name = nullptr;
    FileDownloadOverlayMenu* m_download = nullptr;
    QWidget* m_fontSizeButton = nullptr;
    int m_contentBuilds = 0;
};
