// The band area at the top of the main window. Each band is a movable tool
// bar that the user may drag to another place or row of the area; the area
// grows and shrinks with its rows.
#pragma once

#include <QObject>
#include <QString>

class QMainWindow;
class QToolBar;
class QWidget;

class ControlBar : public QObject {
    Q_OBJECT

public:
    explicit ControlBar(QMainWindow* window);

    // Adds `band` at the end of the last row.
    void AddBand(QToolBar* band);
    // Adds a band that holds `control` alone, and returns the band.
    QToolBar* AddBand(QWidget* control, const QString& name);

private:
    QMainWindow* window_;
};
