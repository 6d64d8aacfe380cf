// TParameterForm: the depth parameter dialog. Shows the main window's depth
// coefficient in a spin edit and writes it back on OK; any other way of
// closing it stores nothing. Created by the Parameters command, shown modally
// and destroyed when it closes.
#pragma once

#include "FixedDialog.h"

class QGroupBox;
class QLabel;
class QPushButton;
class TCSpinEdit;

class TParameterForm : public TFixedDialog {
    Q_OBJECT
public:
    explicit TParameterForm(QWidget* parent = nullptr);

    QPushButton* OKBtn;
    QGroupBox* GroupBox1;
    TCSpinEdit* InputDepth;
    QLabel* Label1;

    void OKBtnClick();
};

// Meaningful only while the dialog is open.
extern TParameterForm* ParameterForm;
