// What the requesters list: filters and their patterns, the entries of a
// folder, and fontconfig's families and styles.
#include "view/backend/requesters/requesters.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

namespace oru::gui::requesters {

namespace {

// Casts through unsigned char because std::tolower accepts only unsigned-char values or EOF, and
// the bytes of a UTF-8 name above 127 would otherwise be negative.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// Glob of one pattern over the whole name, case-insensitive.
bool glob(const char* p, const char* pe, const char* s, const char* se) {
    // star is the last '*' seen and resume is the name position it was tried at; only that latest
    // star ever backtracks, by swallowing one more character.
    const char *star = nullptr, *resume = nullptr;
    while (s < se) {
        if (p < pe && (*p == '?' || (*p != '*' && lower(*p) == lower(*s)))) {
            ++p;
            ++s;
        } else if (p < pe && *p == '*') {
            // The star first matches nothing; the pattern goes on after it.
            star = p++;
            resume = s;
        } else if (star) {
            // On a mismatch after a star, the star covers one more name character and matching
            // restarts just past it.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pe && *p == '*') ++p;
    // Trailing stars match the empty rest, but any other leftover fails, as "a?" against "a" stops
    // here with p at '?'.
    return p == pe;
}

// Used both to sort entries and as the family set's comparator, so there two names differing only
// in case are equivalent and the first inserted is kept.
bool less_nocase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// FcInit runs once, on the first call, through the function-local static; a failed init is
// remembered and returned by every later call.
bool ensure_fontconfig() {
    static bool ok = FcInit();
    return ok;
}

}  // namespace

// Built on first use and returned by reference, so every caller shares the one vector.
const std::vector<Filter>& default_filters() {
    static const std::vector<Filter> filters = {
        {"All files", "*.*"},
        {"Oru scripts", "*.oru;*.orus"},
        {"KESTU scripts", "*.r"},
        {"Text files", "*.txt"},
    };
    return filters;
}

bool matches(const std::string& name, const std::string& patterns) {
    // any records whether a nonblank pattern was seen, so a list of only empty or blank parts ("",
    // " ; ") matches every name.
    bool any = false;
    size_t at = 0;
    // The <= lets the part after the last ';' (or the whole string without one) be read; at then
    // passes size and the loop ends.
    while (at <= patterns.size()) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        std::string p = patterns.substr(at, end - at);
        // An all-space part gives npos here, which erases it all; the next line then erases from
        // npos+1, which is 0, and the string stays empty.
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
        if (!p.empty()) {
            any = true;
            // "*.*" is special-cased because glob alone would reject names without a dot.
            if (p == "*.*" || glob(p.data(), p.data() + p.size(), name.data(), name.data() + name.size()))
                return true;
        }
        at = end + 1;
    }
    return !any;
}

bool list_folder(const std::string& dir, const std::string& patterns, bool folders_only, std::vector<Entry>& out) {
    // Cleared first so a folder that cannot be opened leaves out empty.
    out.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    std::vector<std::string> folders, files;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Skips ".", ".." and every hidden name.
        if (name.empty() || name[0] == '.') continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems report DT_UNKNOWN, and a symlink needs stat (which follows it) to tell
        // whether it leads to a folder; a failed stat counts as a file.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            folder = stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        // Folders are listed whatever the patterns.
        if (folder) folders.push_back(name);
        else if (!folders_only && matches(name, patterns)) files.push_back(name);
    }
    closedir(d);
    std::sort(folders.begin(), folders.end(), less_nocase);
    std::sort(files.begin(), files.end(), less_nocase);
    out.reserve(folders.size() + files.size());
    for (auto& f : folders) out.push_back({std::move(f), true});
    for (auto& f : files) out.push_back({std::move(f), false});
    return true;
}

std::vector<std::string> font_families(bool mono) {
    std::set<std::string, bool (*)(const std::string&, const std::string&)> names(less_nocase);
    if (!ensure_fontconfig()) return {};
    FcPattern* pat = FcPatternCreate();
    // Asks only for family and spacing, so fontconfig returns one pattern per distinct pair of
    // them.
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pat, os)) {
        for (int i = 0; i < set->nfont; i++) {
            // A font without a spacing value counts as proportional, so mono skips it.
            int spacing = FC_PROPORTIONAL;
            FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
            if (mono && spacing != FC_MONO && spacing != FC_CHARCELL) continue;
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
                names.insert(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return {names.begin(), names.end()};
}

std::vector<FontStyle> font_styles(const std::string& family) {
    std::vector<FontStyle> styles;
    if (!ensure_fontconfig()) return styles;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    // Every face of the family, normal widths first, so that where a
    // condensed face shares a weight and slant with a normal one the
    // normal one names the style.
    std::vector<std::pair<int, FontStyle>> faces;
    if (FcFontSet* set = FcFontList(nullptr, pat, os)) {
        for (int i = 0; i < set->nfont; i++) {
            FcChar8* name = nullptr;
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
            FcPatternGetInteger(set->fonts[i], FC_WIDTH, 0, &width);
            if (FcPatternGetString(set->fonts[i], FC_STYLE, 0, &name) != FcResultMatch || !name) continue;
            // The key is the distance from normal width; after the stable sort normal faces lead
            // and equal distances keep fontconfig's order. FcWeightToOpenType maps fontconfig's
            // weight scale to OpenType's.
            faces.push_back({std::abs(width - FC_WIDTH_NORMAL),
                             {reinterpret_cast<const char*>(name), FcWeightToOpenType(weight), slant != FC_SLANT_ROMAN}});
        }
        FcFontSetDestroy(set);
    }
    std::stable_sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& face : faces) {
        const FontStyle& s = face.second;
        // A face is dropped if its name, or its weight with its slant, is already taken: a
        // condensed bold at 700 upright after Bold is skipped.
        const bool seen = std::any_of(styles.begin(), styles.end(), [&](const FontStyle& o) {
            return o.name == s.name || (o.weight == s.weight && o.italic == s.italic);
        });
        if (!seen) styles.push_back(s);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    // Final order is weight ascending, upright before italic at an equal weight.
    std::sort(styles.begin(), styles.end(), [](const FontStyle& a, const FontStyle& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.italic < b.italic;
    });
    return styles;
}

std::string match_family(const std::string& name, bool mono) {
    if (!ensure_fontconfig()) return name;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // With mono, monospaced spacing is asked for, so the match may be another family than the
    // name.
    if (mono) FcPatternAddInteger(pat, FC_SPACING, FC_MONO);
    // Config and default substitutions complete the pattern before FcFontMatch, as fontconfig's
    // matching expects.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    std::string family = name;
    if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
        FcChar8* f = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &f) == FcResultMatch && f) family = reinterpret_cast<const char*>(f);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return family;
}

}  // namespace oru::gui::requesters
