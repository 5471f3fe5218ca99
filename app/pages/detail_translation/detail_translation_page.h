#pragma once
// DetailTranslationPage: the review page of a translation project: the
// source text and its translation side by side, each list following its
// own played piece; header and toolbar as on the transcript page (see
// review_page.h). UI thread only.

#include "app/pages/review/review_page.h"

class DetailTranslationPage : public ReviewPage {
    Q_OBJECT
public:
    explicit DetailTranslationPage(QWidget* parent = nullptr);

protected:
    QWidget* buildTranscript() override;
};
