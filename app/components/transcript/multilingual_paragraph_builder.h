#pragma once
// Groups a bilingual transcript's pieces into display paragraphs, judging
// from the text alone where a paragraph ends: its length so far, whether
// the latest piece is final and ends a sentence in the paragraph's
// language, and whether the next piece opens a new topic. Line feeds in a
// piece always end a paragraph. Pure: no state between builds, any thread.

#include <QString>
#include <QStringView>

#include <optional>

#include "app/components/transcript/paragraph_data.h"

namespace transcript {

class MultilingualParagraphBuilder {
public:
    // The paragraphs of pieces[from..], built from a clean state (a full
    // build starts at 0).
    ParagraphData buildParagraphData(const Pieces& pieces, int from = 0) const;

    // Whether the text, trimmed, ends with a sentence-end mark of the
    // language's group (an absent or unknown code takes the default group).
    static bool isEndOfSentence(QStringView text, const std::optional<QString>& language);
    // Whether the text, trimmed, opens a numbered item (digits or a Roman
    // numeral and a closing mark) or begins with an opener of the
    // language's group.
    static bool isTopicStart(QStringView text, const std::optional<QString>& language);
};

}  // namespace transcript
