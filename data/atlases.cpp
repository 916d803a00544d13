#include "data/atlases.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "data/rng.h"

namespace resgen {

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

int powerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Shelf packing across a square of `size`, tallest first; pictures with a set place keep it.
std::map<int, Rect> pack(const std::vector<const SpriteArt*>& items, int size, const std::string& atlas) {
    std::map<int, Rect> placed;
    std::vector<Rect> taken;
    for (const SpriteArt* a : items)
        if (a->fixedX >= 0) {
            const Rect r{a->fixedX, a->fixedY, a->w, a->h};
            placed[a->type] = r;
            taken.push_back({r.x - kAtlasGutter, r.y - kAtlasGutter, r.w + 2 * kAtlasGutter, r.h + 2 * kAtlasGutter});
        }
    std::vector<const SpriteArt*> loose;
    for (const SpriteArt* a : items)
        if (a->fixedX < 0) loose.push_back(a);
    std::stable_sort(loose.begin(), loose.end(), [](const SpriteArt* a, const SpriteArt* b) { return a->h > b->h; });
    int x = 0, y = 0, shelf = 0;
    for (const SpriteArt* a : loose) {
        const int cw = a->w + 2 * kAtlasGutter, ch = a->h + 2 * kAtlasGutter;
        for (;;) {
            if (x + cw > size) {
                x = 0;
                y += shelf;
                shelf = 0;
            }
            if (y + ch > size) throw std::runtime_error("atlas " + atlas + " is too small for its pictures");
            const Rect cell{x, y, cw, ch};
            const auto hit = std::find_if(taken.begin(), taken.end(), [&](const Rect& t) { return overlaps(cell, t); });
            if (hit == taken.end()) break;
            x = hit->x + hit->w;
        }
        placed[a->type] = {x + kAtlasGutter, y + kAtlasGutter, a->w, a->h};
        taken.push_back({x, y, cw, ch});
        x += cw;
        shelf = std::max(shelf, ch);
    }
    return placed;
}

}  // namespace

const std::vector<AtlasInfo>& atlasList() {
    static const std::vector<AtlasInfo> list = {
        {0, "Font0", "Font0.png", 512},   {1, "Font1", "Font1.png", 512},     {2, "Font2", "Font2.png", 512},
        {3, "Menu", "Menu.png", 512},     {4, "Player", "Player.png", 512},   {5, "Enemies", "Enemies.png", 512},
        {6, "Items", "Items.png", 256},   {7, "World", "World.png", 512},     {8, "Effects", "Effects.png", 256},
        {9, "Maps", "Maps.png", 1024},
    };
    return list;
}

AtlasSet buildAtlases() {
    AtlasSet set;
    const auto& list = atlasList();
    std::map<int, Rect> rects;
    for (size_t i = 3; i < list.size(); ++i) {
        const AtlasInfo& info = list[i];
        std::vector<const SpriteArt*> items;
        for (const SpriteArt& a : spriteArt())
            if (a.atlas == info.number) items.push_back(&a);
        const auto placed = pack(items, info.size, info.name);
        // The image ends at the powers of two that hold every picture with its gutter. The
        // pictures keep their places, so each one's texture coordinates are its old ones scaled
        // by a power of two and sample the same texels.
        int right = 1, bottom = 1;
        for (const auto& [type, r] : placed) {
            right = std::max(right, r.x + r.w + kAtlasGutter);
            bottom = std::max(bottom, r.y + r.h + kAtlasGutter);
        }
        Canvas atlas(std::min(powerOfTwoAtLeast(right), info.size), std::min(powerOfTwoAtLeast(bottom), info.size));
        for (const SpriteArt* a : items) {
            const Rect r = placed.at(a->type);
            // Each picture has its own stream and its own canvas: no picture changes another,
            // and nothing drawn spills outside its rectangle.
            Rng rng(seedFromName(("sprite " + std::to_string(a->type)).c_str()));
            Canvas picture(a->w, a->h);
            Sketch sk(picture, rng);
            a->draw(sk, a->w, a->h);
            atlas.blit(picture, r.x, r.y);
            rects[a->type] = r;
        }
        set.images.push_back(std::move(atlas));
    }
    for (const SpriteArt& a : spriteArt()) set.types.push_back({a.type, a.role, a.atlas, rects.at(a.type)});
    std::sort(set.types.begin(), set.types.end(), [](const SpriteType& a, const SpriteType& b) { return a.type < b.type; });
    return set;
}

const AtlasSet& atlasSet() {
    static const AtlasSet set = buildAtlases();
    return set;
}

}  // namespace resgen
