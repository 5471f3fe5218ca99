#pragma once
// DetailTranscribePage: the review page of a transcription project: the
// transcript list following the played piece, or the notice that its file
// cannot be read; header and toolbar as on every review page (see
// review_page.h). UI thread only.

#include "app/pages/review/review_page.h"

class DetailTranscribePage : public ReviewPage {
    Q_OBJECT
public:
    explicit DetailTranscribePage(QWidget* parent = nullptr);

protected:
    QWidget* buildTranscript() override;
};
