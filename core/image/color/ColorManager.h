#pragma once
// The process-wide registry of ICC colour profiles, keyed by ColorProfileHash,
// and the colour-management settings it hands to the display converter.
#include <QString>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

namespace Vellora {

class VELLORA_EXPORT ColorManager {
public:
    struct ColorProfile {
        enum Colorspace : std::uint32_t { RGB = 0, CMYK = 1, Lab = 2 };
        enum Type : std::uint32_t { BuiltIn = 0, System = 1, User = 2, Embedded = 3 };

        // Little CMS handle opened from `data`, valid while the entry is registered
        // (the display profile's handle until the next reload()).
        void* profile = nullptr;
        std::vector<unsigned char> data; // the registered ICC bytes
        QString name;
        QString copyright;
        QString path; // the file it came from; empty for generated and embedded profiles
        Colorspace colorspace = RGB;
        Type type = BuiltIn;
    };

    struct ColorProfileMapHash {
        std::size_t operator()(const ColorProfileHash& hash) const;
    };
    using ColorProfileMap = std::unordered_map<ColorProfileHash, ColorProfile, ColorProfileMapHash>;

    // "Built-in", "System", "User" or "Embedded", as the profile dialogs show it.
    static QString typeName(ColorProfile::Type type);

    // The registry; scanned and set up on first use, and kept to the end of the process.
    static ColorManager& get();

    // Registers ICC bytes. A User profile is also written to a new file in the
    // user profile directory once it is accepted. False for bytes that Little CMS
    // cannot open and for unsupported colour spaces (Lab only as Built-in). A
    // duplicate keeps the existing entry and returns true; `hashOut` (may be null)
    // then receives the existing hash. A duplicate writes a line for developers
    // unless it is a picture's (Embedded) profile.
    static bool addColorProfile(const std::vector<unsigned char>& iccBytes, ColorProfile::Type type,
                                ColorProfileHash* hashOut);
    // Serialises and closes `profile` (consumed even on failure), then registers it.
    static bool addColorProfileAndClose(void* profile, ColorProfile::Type type, ColorProfileHash* hashOut);
    // Replaces a User profile by new bytes, rewriting its file atomically; the
    // entry moves to the hash of the new bytes. False, with nothing changed, for
    // an unknown hash, a non-User entry, bytes that do not open or are of another
    // colour space, bytes already registered as another profile, or a failed write.
    static bool updateColorProfile(const ColorProfileHash& hash, const std::vector<unsigned char>& iccBytes);
    // Removes the entry only when its type is `type`; a User profile's file is
    // deleted. The display profile stays in use until the next reload().
    static void removeColorProfile(const ColorProfileHash& hash, ColorProfile::Type type);

    // A new handle from the stored bytes (the caller closes it); null when not registered.
    static void* copyColorProfileByHash(const ColorProfileHash& hash);
    // The stored bytes; empty when not registered.
    static std::vector<unsigned char> copyColorProfileDataByHash(const ColorProfileHash& hash);
    // (name, hash) of the entries of the given colour spaces and types, sorted by
    // lower-cased name.
    static void colorProfileNamesAndHashesSorted(std::vector<std::pair<QString, ColorProfileHash>>& out,
                                                 const std::vector<ColorProfile::Colorspace>& colorspaces,
                                                 const std::vector<ColorProfile::Type>& types);

    // Locks the registry and hands out its map for reading; every call must be
    // followed by endUsingColorProfileMap() on the same thread, with no other
    // registry call in between.
    static const ColorProfileMap* beginUsingColorProfileMap();
    static void endUsingColorProfileMap();

    static bool isColorManagementEnabled();
    // All zero while colour management is off.
    static ColorProfileHash displayProfileAsHash();
    // Empty while colour management is off.
    static void displayProfileAsICCProfile(std::vector<unsigned char>& out);
    // A new handle of the display profile and its hash; null while colour management is off.
    static void* copyDisplayProfile(ColorProfileHash& hashOut);
    // From "settings/colormanagement/displayrenderingintent" on every call; takes no lock.
    static unsigned int getDisplayRenderingIntent();
    // Re-reads the colour-management settings and pushes them to the display
    // converter. The profile directories are not scanned again.
    static void reload();

    // CIELAB (L, a, b floats per pixel, row after row) of the image, converted
    // from its profile, or from sRGB when that is not registered.
    static std::vector<float> toLab(const Image& image);

    // Keccak-256 of the ICC bytes with the volatile header fields (dates,
    // platform, device attributes, rendering intent, profile ID) zeroed. Take no lock.
    static ColorProfileHash buildColorProfileHash(const std::vector<unsigned char>& iccBytes);
    // The hash of the handle's serialised bytes; all zero for a null handle.
    static ColorProfileHash buildColorProfileHash(void* profile);

private:
    ColorManager();
    ~ColorManager() = default;
    ColorManager(const ColorManager&) = delete;
    ColorManager& operator=(const ColorManager&) = delete;

    bool addColorProfilePrivate(const std::vector<unsigned char>& iccBytes, const QString& path,
                                ColorProfile::Type type, ColorProfileHash* hashOut);
    bool addColorProfileAndClosePrivate(void* profile, ColorProfile::Type type);
    void addColorProfileFilesPrivate(const QString& directory, ColorProfile::Type type);
    void initializeColorProfiles();
    void reloadPrivate();
    void* copyColorProfileByHashPrivate(const ColorProfileHash& hash) const;
    void retireHandlePrivate(void* profile);

    bool m_enabled = false;
    void* m_displayProfile = nullptr;
    ColorProfileHash m_displayProfileHash = {};
    ColorProfileMap m_profiles;
    // Handles of the display profile whose entry was replaced or removed; kept
    // open until the next reload picks the display profile again.
    std::vector<void*> m_retiredDisplayProfiles;
    // std::mutex rather than QMutex: ThreadSanitizer sees its locking.
    std::mutex m_mutex;
};

} // namespace Vellora

// The hash of the default display profile (the generated sRGB profile), worked
// out from the generated bytes at start-up. Always registered unless removed.
extern VELLORA_EXPORT const ColorProfileHash DefaultDisplayProfileHash;
