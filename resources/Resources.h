#pragma once

// Registers the compiled-in resources (icons, splash, style sheet) of the static resource library;
// a program calls it once before it reads any ":/Resources/..." path.
void registerResources();
