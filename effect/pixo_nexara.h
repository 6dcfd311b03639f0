// PIXO_Nexara: the link-network effect. It declares its 13 parameters and hands its GLSL body to
// the framework; the blob layer below it finds and tracks the blobs that the body draws.
#pragma once

#include "blobs/blob_fx.h"

class PIXO_Nexara : public BlobFX {
public:
    PIXO_Nexara();

    // The effect's GLSL body as written (before assembly).
    static const char* BodyText();

protected:
    // The same effect drawn by another body text, for tests that compare two bodies.
    explicit PIXO_Nexara(const char* body);
};
