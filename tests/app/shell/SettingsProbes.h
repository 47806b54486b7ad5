#pragma once
// What tests of the settings dialogs and the window read back: the stored
// keys, a dialog's form controls by label, whether an OpenCL device is in use.
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <map>

#include "core/ops/PixelOpenCL.h"

namespace VelloraTest {

// Every stored key with its value as text.
inline std::map<QString, QString> StoredSettings()
{
    QSettings settings;
    std::map<QString, QString> stored;
    for (const QString& key : settings.allKeys())
        stored[key] = settings.value(key).toString();
    return stored;
}

// The control of a form row, by its label, within a group box of that title
// or anywhere.
template <typename Control>
Control* ControlFor(QWidget* dialog, const QString& label, const QString& group = QString())
{
    QWidget* within = dialog;
    if (!group.isEmpty()) {
        for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
            if (box->title() == group)
                within = box;
        }
    }
    for (QLabel* candidate : within->findChildren<QLabel*>()) {
        if (candidate->text() != label || !candidate->buddy())
            continue;
        if (auto* control = qobject_cast<Control*>(candidate->buddy()))
            return control;
        return candidate->buddy()->findChild<Control*>();
    }
    return nullptr;
}

// True when OpenCL work would run on a device now.
inline bool DeviceSelected()
{
    cl::Context context;
    cl::Program program;
    cl::Device device;
    return bool(PixelOpenCL::beginWork(context, program, device));
}

} // namespace VelloraTest
