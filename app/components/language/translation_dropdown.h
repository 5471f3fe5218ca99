#pragma once
// TranslationDropdown: the picker of a translation pair's other language
// (every translation language but the group "src"). Its list opens 38 below
// the field's top (6 above the field where only there the whole list fits
// with its shadow), 220 wide, left-aligned with the field, or right-aligned
// when `srcLanguageFirst` puts the picker at the right end of its row; it
// holds only the rows. A row click picks, closes and reports; a tap outside
// closes without a report. UI thread only.

#include "app/components/language/language_field.h"

class TranslationDropdown : public LanguageField {
    Q_OBJECT
public:
    static constexpr int kListOffset = 38;

    // The language shown first: the first of `languages` with `code`, else
    // the first of all; none for an empty list.
    static std::optional<TransLanguage> initialLanguage(const std::vector<TransLanguage>& languages,
                                                        const QString& code);
    // Rows × 28 + 12, clamped to the room below the field's top less 38.
    static int panelHeight(int rows, int windowHeight, int fieldTop);

    TranslationDropdown(const QString& code, int width, bool srcLanguageFirst, OnChanged onChanged,
                        QWidget* parent = nullptr);
    TranslationDropdown(std::vector<TransLanguage> languages, const QString& code, int width, bool srcLanguageFirst,
                        OnChanged onChanged, QWidget* parent = nullptr);

    bool srcLanguageFirst() const { return m_srcLanguageFirst; }

protected:
    QRect buildPanel(QWidget* panel) override;
    bool isCurrentRow(const TransLanguage& language) const override;
    bool bordered() const override { return true; }

private:
    std::vector<TransLanguage> m_languages;
    bool m_srcLanguageFirst;
};
