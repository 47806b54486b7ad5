#pragma once
// The sentence that tells the user why the resource store refused an image
// file, shared by every place that adds files the user chose, and the words
// for a picture that memory was refused for, reading or writing it.
#include <QString>

#include <cstdint>

#include "core/image/store/ResourceEngine.h"

QString ImageRefusalText(ResourceEngine::Refusal refusal);
// The same for what an add found, the picture's size named where memory was
// refused for it. The decoding library's words are not part of it: they are
// the details (ImageRefusalDetails).
QString ImageRefusalText(const ResourceEngine::ReadFailure& failure);
// The decoding library's own words about the file, or an empty text.
QString ImageRefusalDetails(const ResourceEngine::ReadFailure& failure);

// "a picture of 16384 × 16384 pixels (2 GB)": the size and the memory its
// pixels take.
QString PictureMemoryText(std::uint32_t width, std::uint32_t height);
