/*
 * Builds the fixed-size about dialog: a picture beside the title, then a rich-text block with the
 * version and, when the build defines them, the web site and support mail as links. A clicked link
 * is handed to the main window's URL opener. The skin is applied again each time the program
 * itself shows the dialog.
 */
#include "form4.h"

#include "form1.h"

#include "apppaths.h"
#include "artwork.h"
#include "skins.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#ifndef VCONV_WEB_SITE
// Empty by default, so a build that does not define it still compiles and simply leaves that line
// out.
#define VCONV_WEB_SITE ""
#endif
#ifndef VCONV_SUPPORT_MAIL
#define VCONV_SUPPORT_MAIL ""
#endif

TForm4::TForm4(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm4"));
    setWindowTitle(QStringLiteral("关于软件"));
    setStyleSheet(DefaultStyleSheet());
    setFixedSize(440, 260);

    auto *picture = new QLabel(this);
    picture->setPixmap(AboutPicture(128, 128));
    picture->setFixedSize(128, 128);
    auto *title = new QLabel(AppTitle, this);
    title->setObjectName(QStringLiteral("statusTitle"));
    QFont f = title->font();
    f.setPixelSize(18);
    title->setFont(f);
    // The addresses are the build's; a build without them shows none.
    const QString site = QStringLiteral(VCONV_WEB_SITE);
    const QString mail = QStringLiteral(VCONV_SUPPORT_MAIL);
    // The label shows rich text, so lines are separated with <br> rather than newlines.
    QString about = QStringLiteral("版本：") + AppVersion +
                    QStringLiteral("<br><br>视频、音频文件批量转换工具。");
    if (!site.isEmpty())
        about += QStringLiteral("<br>网站：<a href=\"%1\">%2</a>")
                     .arg(site.toHtmlEscaped(), QUrl(site).host().toHtmlEscaped());
    if (!mail.isEmpty())
        about += QStringLiteral("<br>信箱：<a href=\"mailto:%1\">%1</a>").arg(mail.toHtmlEscaped());
    auto *text = new QLabel(about, this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::RichText);
    // Through the main window's opener, which tells the user when the desktop cannot open it.
    connect(text, &QLabel::linkActivated, this, [this](const QString &link) {
        // Only a main window as parent opens the link; with any other parent a click does nothing.
        if (auto *main = qobject_cast<TForm1 *>(parentWidget()))
            main->OpenUrl(QUrl(link));
    });
    text->setWordWrap(true);
    auto *right = new QVBoxLayout;
    right->addWidget(title);
    right->addWidget(text);
    right->addStretch();
    auto *top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(right, 1);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setFixedWidth(90);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
}

void TForm4::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window. Only a
    // show by the program reapplies the skin.
    if (!event->spontaneous())
        ApplySkin(this);
}
