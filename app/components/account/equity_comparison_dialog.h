#pragma once
// The benefit comparison: a heading row (member picture, "权益对比", the
// header decoration) and the comparison picture, 680 wide. It fetches
// nothing and draws no table of its own. UI thread only.

#include <QWidget>

class ModalDialog;

class EquityComparisonDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 680;
    explicit EquityComparisonDialog(QWidget* parent = nullptr);
    QWidget* closeButton() const { return m_close; }

    // Shown through DialogUtils::showEquityComparisonDialog.
    static ModalDialog* show();

private:
    QWidget* m_close;
};
