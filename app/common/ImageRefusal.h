#pragma once
// The sentence that tells the user why the resource store refused an image
// file, shared by every place that adds files the user chose.
#include <QString>

#include "core/image/store/ResourceEngine.h"

QString ImageRefusalText(ResourceEngine::Refusal refusal);
