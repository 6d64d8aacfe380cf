/*
 * Builds two sunken labels, owned by the bar as their parent, and reads or writes their text by
 * index, which callers must keep to 0 or 1.
 */
#include "StatusPanelBar.h"

#include <QLabel>

StatusPanelBar::StatusPanelBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    for (int i = 0; i < kPanelCount; ++i) {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setContentsMargins(2, 0, 2, 0);
        // A long text is cut at the panel's edge rather than widening it.
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        panels_[i] = label;
    }
    // Overrides the loop's minimum of 1: both minimum and maximum width become 150, so stretch
    // goes to the second panel.
    panels_[0]->setFixedWidth(kFirstPanelWidth);
    panels_[0]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    addWidget(panels_[0], 0);
    addWidget(panels_[1], 1);
}

QString StatusPanelBar::panelText(int index) const
{
    return panels_[index]->text();
}

void StatusPanelBar::setPanelText(int index, const QString& text)
{
    panels_[index]->setText(text);
}
