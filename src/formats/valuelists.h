// The item lists the options window offers (video encoder VE1…, bit rates VB1…, frame sizes FS1…,
// frame rates FR1…, audio encoders AE1…, audio bit rates AB1…, sample rates SR1…, channels CH1…,
// scaling modes SM1…, volume VO1). Items are the exact texts the composition compares.
#pragma once

#include <QStringList>

// The items of a list by its code ("VB4"); an empty list for an unknown code.
QStringList ValueList(const char *code);
bool HasValueList(const char *code);
