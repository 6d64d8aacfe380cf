// A status bar of two text panels: the first of a fixed width, the second
// taking whatever width is left, and a size grip at the right end.
#pragma once

#include <QStatusBar>

class QLabel;

class StatusPanelBar : public QStatusBar {
    Q_OBJECT

public:
    static constexpr int kFirstPanelWidth = 150;
    static constexpr int kPanelCount = 2;

    explicit StatusPanelBar(QWidget* parent = nullptr);

    QLabel* panel(int index) const { return panels_[index]; }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);

private:
    QLabel* panels_[kPanelCount];
};
