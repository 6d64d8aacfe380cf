#include "ParametrForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>

#include <algorithm>

#include "CSpinEdit.h"
#include "Ishodnik.h"
#include "depth_coefficient.h"

TParameterForm* ParameterForm = nullptr;

namespace {

// A group box drawn with an etched frame and its caption on the frame line,
// as the positions of the controls inside it assume. Qt's own styles put the
// caption above the frame and leave the controls on the frame's edge.
class TEtchedGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        qDrawShadeRect(&painter, QRect(0, lineY, width(), height() - lineY), palette(), true, 1);
        const QRect caption(8, 0, metrics.horizontalAdvance(title()), metrics.height());
        painter.fillRect(caption, palette().window());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, title());
    }
};

}  // namespace

TParameterForm::TParameterForm(QWidget* parent) : TFixedDialog(parent, 289, 73)
{
    setWindowTitle(QStringLiteral("Параметры..."));

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(207, 12, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &TParameterForm::OKBtnClick);

    GroupBox1 = new TEtchedGroupBox(QStringLiteral(" Параметры Стереограммы "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 193, 57);

    InputDepth = new TCSpinEdit(GroupBox1);
    InputDepth->setObjectName(QStringLiteral("InputDepth"));
    InputDepth->setGeometry(8, 24, 41, 22);
    InputDepth->setRange(quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient);
    InputDepth->setValue(quovist::kDefaultDepthCoefficient);

    Label1 = new QLabel(QStringLiteral(" - коэфицент глубины (6-16)"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(48, 27);
    Label1->adjustSize();

    setTabOrder(OKBtn, InputDepth);
    OKBtn->setFocus();
}

void TParameterForm::OKBtnClick()
{
    // Typed text and Enter reach here without the field having corrected
    // itself, so the value is read (text that is no number becomes 6) and
    // brought into range once more.
    const int depth = std::clamp(InputDepth->value(), quovist::kMinDepthCoefficient,
                                 quovist::kMaxDepthCoefficient);
    Q_ASSERT(MainForm);
    MainForm->DepthCoefficient = depth;
    accept();
}
