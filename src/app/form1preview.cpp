// The preview group of the main window: the snapshot settings button and closing the preview.
#include "form1.h"

#include "previewpanel.h"

#include <QFrame>
#include <QMenu>

void TForm1::closePreview()
{
    m_preview->Screen()->update();
}

void TForm1::closePreviewEvents()
{
}

void TForm1::connectPreview()
{
    connect(m_preview, &TPreviewPanel::snapshotSettingsPressed, this,
            [this](const QPoint &pos, Qt::MouseButton button) {
                LoadSnapshotType();
                if (button == Qt::LeftButton)
                    m_snapshotMenu->popup(pos);
            });
}
