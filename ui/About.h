// TAboutForm: the About dialog. Names the program and its version, says what
// it does and where to write. Created by the main window's "?" command, shown
// modally and destroyed when it closes; it holds no data.
#pragma once

#include "FixedDialog.h"

class QLabel;
class QPushButton;

// A bevel that shows its top edge only: a lowered line across its width.
class TBevel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TAboutForm : public TFixedDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label9;
    TBevel* Bevel1;
    QLabel* Label7;
    QLabel* Label4;
    QLabel* Label5;
    QPushButton* BitBtn1;
    QLabel* Label8;

    void BitBtn1Click();
};

// Meaningful only while the dialog is open.
extern TAboutForm* AboutForm;
