// Test fixture standing in for the main window until the dialog is built
// with it: just the working state that the parameter dialog writes back.
#pragma once

#include <QWidget>

class TMainForm : public QWidget {
public:
    using QWidget::QWidget;
    int DepthCoefficient = 6;
};

extern TMainForm* MainForm;
