// The program's pictures, drawn at run time so that they share one look at any size.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The picture of a catalogue entry: tab base (300, 100, 1, 200, 400) and icon number, 60x60.
QPixmap CatalogueIcon(int tabBase, int iconNumber);
int CatalogueIconCount(int tabBase);

enum class TToolPicture { Add, Remove, Clear, Start, Pause, Stop, Skin, Help };
// A toolbar picture, 56x56; disabled pictures are derived by the button itself.
QPixmap ToolbarPicture(TToolPicture which);

enum class TPlayerPicture { Play, Pause, Stop, Sound, Mute, Snapshot, SnapshotSettings };
QIcon PlayerIcon(TPlayerPicture which);

QPixmap AboutPicture(int width, int height);
QPixmap UpdatePicture(int width, int height);
QIcon ApplicationIcon();
