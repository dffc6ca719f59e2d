// GUILoading: the loading screen shown while a mission loads or a network game waits: the map's
// picture over the screen, the loading spinner in the lower left corner, the map's title at the
// top and its loading text at the bottom, each text with a black shadow. The picture and texts
// are shared by the whole program; the game flow and the front end set them before showing it.
#pragma once

#include <string>
#include <vector>

#include "ui/gui/GUIRect.h"

namespace Keystone
{

class TextureResourceBase;

class GUILoading : public GUIFullscreenRect
{
public:
    explicit GUILoading(const char* name);

    void Draw() override;

    // The texts break into lines after each line feed (kept) and at the end; an empty text has
    // no line.
    static std::vector<std::string> SplitLines(const std::string& text);

    static inline TextureResourceBase* s_LoadingPicture = nullptr; // kept loaded by its manager
    static inline std::string s_LoadingTitle;
    static inline std::string s_LoadingText;
};

} // namespace Keystone
