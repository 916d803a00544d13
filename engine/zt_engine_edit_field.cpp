// Edit fields: text sprites that take the focus with a click, select with a drag, and edit
// their name with keys, copy, cut and paste. The field never grows: text that would not fit
// its width is refused (typing) or cut (pasting).
#include <algorithm>

#include "engine/text_characters.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/mac_roman.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace {

// The characters of a text that may enter a field: printable, and held by Mac OS Roman (the
// fonts' and the files' character set). Malformed UTF-8 is dropped.
std::string printableMacRoman(const std::string& text) {
    // Malformed input never stalls the loop: when decoding fails, the position is set to one byte
    // past where the attempt began, so valid characters after a bad byte are still found.
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const auto cp = utf8::next(text, pos);
        if (!cp) {
            pos = start + 1;
            continue;
        }
        // Control characters go too, line breaks and tabs included, so a pasted "a\nb" enters the
        // field as "ab".
        if (*cp < 0x20 || *cp == 0x7F || !macroman::fromUnicode(*cp)) continue;
        utf8::append(out, *cp);
    }
    return out;
}

}  // namespace

void ZTEngineSprite::makeEditField() {
    isEditFieldFlag = true;
    Extra2 = 0;
    isTargetedFlag = false;
    setSolidState(kSolidText);
}

// Measures with the engine's current font, so callers select the field's own font (Extra1) first.
// Without an engine every width is 0.
int32_t ZTEngineSprite::editFieldWidth(size_t characters) const {
    ZTEngine* engine = getEngine();
    return engine ? engine->getTextWidthInt(text_characters::first(GivenName, characters), 0.7 * SizeY) : 0;
}

// The last caret position whose prefix still ends at or before the point; measured from the
// end, so the caret goes before the first character that would reach past the point.
size_t ZTEngineSprite::editFieldIndexAt(float x) const {
    // With prefix widths of 10, 20 and 30 and a point 25 from PositionX, three characters are too
    // wide and two fit, so the result is 2. A point left of the first character's end gives 0.
    const double d = x - PositionX;
    for (size_t k = text_characters::count(GivenName); k > 0; --k)
        if (editFieldWidth(k) <= d) return k;
    return 0;
}

// Extra2 is the selection's start and Extra3 its end, both counted in characters; equal values
// mean a plain caret. Clamping both to the same range keeps a pair that was in order in order.
void ZTEngineSprite::clampSelection() {
    const auto length = static_cast<int32_t>(text_characters::count(GivenName));
    Extra2 = std::clamp(Extra2, 0, length);
    Extra3 = std::clamp(Extra3, 0, length);
}

void ZTEngineSprite::editFieldMouseDown(float x, float y) {
    if (!isEditFieldFlag || !pointInRect(ZTPoint{x, y})) return;
    // A press outside returns above and leaves the focus as it was; this method only gives focus.
    isTargetedFlag = true;
    if (ZTEngine* engine = getEngine()) engine->setCurrentFont(Extra1);
    Extra2 = Extra3 = static_cast<int32_t>(editFieldIndexAt(x));
}

// A drag only widens the range: a press at 3 and a drag to 5 select 3..5, and moving on to 1
// selects 1..5.
void ZTEngineSprite::editFieldMouseDragged(float x, float y) {
    if (!isEditFieldFlag || !pointInRect(ZTPoint{x, y})) return;
    if (ZTEngine* engine = getEngine()) engine->setCurrentFont(Extra1);
    const auto k = static_cast<int32_t>(editFieldIndexAt(x));
    if (k < Extra2) Extra2 = k;
    if (k > Extra3) Extra3 = k;
}

void ZTEngineSprite::editFieldKey(int keyCode, uint32_t modifiers, const std::string& characters) {
    if (!isEditFieldFlag) return;
    ZTEngine* engine = getEngine();
    if (engine) engine->setCurrentFont(Extra1);
    const double height = 0.7 * SizeY;
    auto widthOf = [&](const std::string& text) { return engine ? engine->getTextWidthInt(text, height) : 0; };
    // The name or the stored positions may have changed since the last key, and the edits below
    // use them as character positions.
    clampSelection();
    const auto length = [&] { return static_cast<int32_t>(text_characters::count(GivenName)); };
    // Taken once, before any edit, so the branches below judge the range as it stood when the key
    // arrived.
    const bool selection = Extra2 < Extra3;
    auto deleteSelection = [&] {
        GivenName = text_characters::replace(GivenName, static_cast<size_t>(Extra2), static_cast<size_t>(Extra3), "");
        Extra3 = Extra2;
    };
    auto copySelection = [&] {
        if (!selection) return;
        // The selection counts characters but substr counts bytes, and the two differ as soon as
        // the text holds a non-ASCII character.
        const size_t from = text_characters::byteOffset(GivenName, static_cast<size_t>(Extra2));
        const size_t to = text_characters::byteOffset(GivenName, static_cast<size_t>(Extra3));
        if (EngineClipboard* clipboard = engine ? engine->getClipboard() : nullptr)
            clipboard->setText(GivenName.substr(from, to - from));
    };

    namespace vk = platform::vk;
    // With Command or Control held nothing is typed and the caret keys do nothing; only c, x and v
    // act.
    if (modifiers & (platform::modifier::Command | platform::modifier::Control)) {
        if (characters == "c") copySelection();
        if (characters == "x") {
            copySelection();
            deleteSelection();
        }
        if (characters == "v") {
            EngineClipboard* clipboard = engine ? engine->getClipboard() : nullptr;
            // Without a clipboard or a text on it, the selection stays untouched.
            if (const auto pasted = clipboard ? clipboard->text() : std::nullopt) {
                const std::string insertion = printableMacRoman(*pasted);
                GivenName = text_characters::replace(GivenName, static_cast<size_t>(Extra2),
                                                     static_cast<size_t>(Extra3), insertion);
                Extra2 += static_cast<int32_t>(text_characters::count(insertion));
                // The cut is made at the end of the whole text, not of the pasted part. If four
                // characters fit, pasting "XY" at 1 into "abcd" gives "aXYbcd", cut to "aXYb" with
                // the caret at 3. The caret is lowered afterwards in case the cut went past it.
                while (!GivenName.empty() && widthOf(GivenName) > SizeX)
                    GivenName = text_characters::first(GivenName, text_characters::count(GivenName) - 1);
                Extra2 = std::min(Extra2, length());
                Extra3 = Extra2;
            }
        }
    } else {
        switch (keyCode) {
            case vk::Return: case vk::Tab: case vk::Escape: case vk::KeypadEnter: case vk::PageUp: case vk::PageDown:
                break;
            case vk::Delete:
                if (selection) {
                    deleteSelection();
                } else if (Extra2 > 0) {
                    GivenName = text_characters::replace(GivenName, static_cast<size_t>(Extra2 - 1),
                                                         static_cast<size_t>(Extra2), "");
                    // Both ends move back together, so the caret stays a caret.
                    Extra3 = --Extra2;
                }
                break;
            case vk::ForwardDelete:
                if (selection)
                    deleteSelection();
                else if (Extra2 < length())
                    GivenName = text_characters::replace(GivenName, static_cast<size_t>(Extra2),
                                                         static_cast<size_t>(Extra2 + 1), "");
                break;
            case vk::LeftArrow:
                // At the start of the text this gives -1, which the final clampSelection turns
                // back into 0. Without Shift, a selection collapses to its left edge: 2..5 becomes
                // a caret at 2, while a caret at 3 moves to 2.
                if (modifiers & platform::modifier::Shift)
                    Extra2 -= 1;
                else
                    Extra2 = Extra3 = selection ? Extra2 : std::max(Extra2 - 1, 0);
                break;
            case vk::RightArrow:
                if (modifiers & platform::modifier::Shift)
                    Extra3 += 1;
                else
                    Extra2 = Extra3 = selection ? Extra3 : std::min(Extra3 + 1, length());
                break;
            case vk::DownArrow:
                if (modifiers & platform::modifier::Shift)
                    Extra3 = length();
                else
                    Extra2 = Extra3 = length();
                break;
            case vk::UpArrow:
                // The old start becomes the end before the start is zeroed, so 2..5 turns into
                // 0..2; the reverse order would lose it.
                if (modifiers & platform::modifier::Shift) {
                    Extra3 = Extra2;
                    Extra2 = 0;
                } else {
                    Extra2 = Extra3 = 0;
                }
                break;
            default: {
                const std::string typed = printableMacRoman(characters);
                if (typed.empty()) break;
                const std::string candidate = text_characters::replace(GivenName, static_cast<size_t>(Extra2),
                                                                       static_cast<size_t>(Extra3), typed);
                // The edit is tried on a copy, so a refused key also leaves the selection in
                // place. The limit is strict here, whereas a paste may fill the width exactly.
                if (widthOf(candidate) < SizeX) {
                    GivenName = candidate;
                    Extra2 = Extra3 = Extra2 + static_cast<int32_t>(text_characters::count(typed));
                }
            }
        }
    }
    // Brings back ends that the Shift arrows pushed one step outside the text.
    clampSelection();
}
