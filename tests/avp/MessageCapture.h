#pragma once

#include "AudioVideoGlobal.h"
#include "MessageChannelCapture.h"

// Collects the media layer's messages while alive.
using MessageCapture = MessageChannelCapture<&avp::setMessageCallback>;
