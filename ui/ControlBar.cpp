#include "ControlBar.h"

#include <QLayout>
#include <QMainWindow>
#include <QToolBar>

ControlBar::ControlBar(QMainWindow* window) : QObject(window), window_(window) {}

void ControlBar::AddBand(QToolBar* band)
{
    // Bands stay in the top area and are never torn off into windows of
    // their own.
    band->setMovable(true);
    band->setFloatable(false);
    band->setAllowedAreas(Qt::TopToolBarArea);
    band->setContextMenuPolicy(Qt::PreventContextMenu);
    // Tight margins: a row of 22-pixel buttons makes a 26-pixel band, and
    // the buttons follow each other without gaps.
    band->layout()->setContentsMargins(2, 2, 2, 2);
    band->layout()->setSpacing(0);
    window_->addToolBar(Qt::TopToolBarArea, band);
}

QToolBar* ControlBar::AddBand(QWidget* control, const QString& name)
{
    auto* band = new QToolBar(name, window_);
    band->setObjectName(name);
    band->addWidget(control);
    AddBand(band);
    return band;
}
