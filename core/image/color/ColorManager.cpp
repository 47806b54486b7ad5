/*
 * Keeps a process-wide registry of ICC profiles, keyed by a hash of their content, and tracks
 * which one describes the display. The first use builds the registry from generated profiles,
 * profile directories and the system's own list, then reads the settings to choose the display
 * profile and passes the result to the colour transformer. Public functions take the manager's
 * mutex where they touch the registry, and the Private ones expect it to be held already. Callers
 * get copies of handles or bytes, so an entry can be replaced or removed while earlier copies are
 * still in use. Changed settings take effect on reload().
 */
#include "core/image/color/ColorManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "core/image/ParallelRows_p.h"
#include "core/image/Platform.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"

namespace Vellora {

namespace {

const char* const ColorManagementKey = "settings/colormanagement/colormanagement";
const char* const DisplayProfileKey = "settings/colormanagement/displayprofile";
const char* const DisplayRenderingIntentKey = "settings/colormanagement/displayrenderingintent";

// Rows per task of the CIELAB conversion.
constexpr unsigned int LabRowGrain = 32;

void printLine(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void printUnsupportedColorspace()
{
    printLine("Warning: Found color profile with unsupported color space. Ignoring.");
}

void printDuplicate()
{
    printLine("Warning: Found duplicate color profile. Ignoring.");
}

const char* typeWord(ColorManager::ColorProfile::Type type)
{
    switch (type) {
    case ColorManager::ColorProfile::BuiltIn:
        return "Built-in";
    case ColorManager::ColorProfile::System:
        return "System";
    case ColorManager::ColorProfile::User:
        return "User";
    case ColorManager::ColorProfile::Embedded:
        return "Embedded";
    }
    return "";
}

// Lab is accepted only from the application's own profiles: images are RGBA, and
// a Lab working space is something only the built-in set offers.
bool classify(cmsHPROFILE profile, ColorManager::ColorProfile::Type type,
              ColorManager::ColorProfile::Colorspace& colorspace)
{
    // The colour space is written even when the answer is false, as for a Lab profile that is not
    // built in, so callers must test the result first.
    switch (_cmsLCMScolorSpace(cmsGetColorSpace(profile))) {
    case PT_RGB:
        colorspace = ColorManager::ColorProfile::RGB;
        return true;
    case PT_CMYK:
        colorspace = ColorManager::ColorProfile::CMYK;
        return true;
    case PT_Lab:
        colorspace = ColorManager::ColorProfile::Lab;
        return type == ColorManager::ColorProfile::BuiltIn;
    default:
        return false;
    }
}

QString profileInfo(cmsHPROFILE profile, cmsInfoType info)
{
    // The buffer starts zeroed and its last byte is never offered to Little CMS, so the text is
    // terminated even when it is cut short or missing.
    char buffer[512] = {};
    cmsGetProfileInfoASCII(profile, info, "en", "US", buffer, sizeof buffer - 1);
    return QString::fromUtf8(buffer);
}

cmsHPROFILE openFromMemory(const std::vector<unsigned char>& bytes)
{
    // Little CMS takes a 32-bit length, so a larger vector is refused rather than cut by the cast
    // below. The handle reads from its own copy of the bytes, and the caller must close it.
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu)
        return nullptr;
    return cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

QString joinPath(const QString& directory, const QString& name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// Files below `directory`, depth first, each directory in its default order (by
// name, ignoring case). Directories already seen under their canonical path are
// skipped, so symbolic-link loops end.
void listFiles(const QString& directory, QStringList& files, QSet<QString>& visited)
{
    // A directory that does not exist has an empty canonical path, so an absent profile folder
    // simply adds no files.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);
    const QDir dir(directory);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString path = joinPath(directory, entry);
        if (QFileInfo(path).isDir())
            listFiles(path, files, visited);
        else
            files.append(path);
    }
}

// QSaveFile writes beside the target and replaces it only in commit(), so a failure leaves the old
// file intact. After cancelWriting(), commit() discards the temporary data.
bool rewriteFile(const QString& path, const std::vector<unsigned char>& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

// Writes an accepted User profile to a new file of a random name in the user
// profile directory. The bytes go through a temporary file renamed into place,
// so the directory never holds a half-written profile. Empty on failure.
QString writeUserProfileFile(const std::vector<unsigned char>& bytes)
{
    QTemporaryFile reserved(Platform::UserColorProfileDirectory() + QStringLiteral("/XXXXXX"));
    // The empty file must outlive this object, because it holds the random name until
    // rewriteFile() replaces it. When that fails, it is removed by hand below.
    reserved.setAutoRemove(false);
    if (!reserved.open())
        return QString();
    const QString path = reserved.fileName();
    reserved.close();

    if (rewriteFile(path, bytes))
        return path;
    QFile::remove(path);
    return QString();
}

// The serialised bytes of a handle, which is closed.
std::vector<unsigned char> bytesAndClose(void* profile)
{
    std::vector<unsigned char> bytes;
    GetICCProfileData(profile, bytes);
    cmsCloseProfile(profile);
    return bytes;
}

ColorProfileHash defaultDisplayProfileHash()
{
    // Worked out from the generated bytes rather than stored: another Little CMS
    // may serialise the profile differently.
    static const ColorProfileHash hash = [] {
        void* profile = Create_sRGBColorProfile();
        const ColorProfileHash result = ColorManager::buildColorProfileHash(profile);
        if (profile)
            cmsCloseProfile(profile);
        return result;
    }();
    return hash;
}

} // namespace

// The view carries an explicit length, so zero bytes inside a hash count like any others.
std::size_t ColorManager::ColorProfileMapHash::operator()(const ColorProfileHash& hash) const
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

ColorManager& ColorManager::get()
{
    // Never destroyed: pool and render threads may still ask for profiles while
    // the process exits, and the handles it gave out stay valid to the end.
    static ColorManager* const instance = new ColorManager;
    return *instance;
}

// Profiles must be registered before reloadPrivate() looks up the display profile among them.
// Nothing called from here may use get(): the static instance is still being constructed, and
// entering its initialisation again is undefined. That is why the work sits in Private methods
// that act on this object.
ColorManager::ColorManager()
{
    QMutexLocker lock(&m_mutex);
    initializeColorProfiles();
    reloadPrivate();
}

bool ColorManager::addColorProfile(const std::vector<unsigned char>& iccBytes, ColorProfile::Type type,
                                   ColorProfileHash* hashOut)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    return manager.addColorProfilePrivate(iccBytes, QString(), type, hashOut);
}

// Takes over the handle: it is closed whether or not the profile is accepted, so the caller must
// not use it afterwards.
bool ColorManager::addColorProfileAndClose(void* profile, ColorProfile::Type type, ColorProfileHash* hashOut)
{
    if (!profile)
        return false;
    return addColorProfile(bytesAndClose(profile), type, hashOut);
}

// Registers one profile under its content hash; the mutex must be held. The bytes are opened
// first, which rejects anything Little CMS cannot read, and each early return closes the new
// handle because no entry owns it yet. The hash is handed out for a duplicate too, but is left
// untouched when the bytes are refused.
bool ColorManager::addColorProfilePrivate(const std::vector<unsigned char>& iccBytes, const QString& path,
                                          ColorProfile::Type type, ColorProfileHash* hashOut)
{
    ColorProfile entry;
    entry.profile = openFromMemory(iccBytes);
    if (!entry.profile)
        return false;
    if (!classify(entry.profile, type, entry.colorspace)) {
        printUnsupportedColorspace();
        cmsCloseProfile(entry.profile);
        return false;
    }
    entry.name = profileInfo(entry.profile, cmsInfoDescription);
    entry.copyright = profileInfo(entry.profile, cmsInfoCopyright);

    const ColorProfileHash hash = buildColorProfileHash(iccBytes);
    if (hashOut)
        *hashOut = hash;
    // A duplicate counts as success, since the profile is available under the returned hash. The
    // earlier entry keeps its type, name and path, so adding a built-in profile again as User
    // neither changes it nor writes a file.
    if (m_profiles.count(hash)) {
        printDuplicate();
        cmsCloseProfile(entry.profile);
        return true;
    }
    if (entry.name.isEmpty())
        entry.name = QString::fromLatin1(ColorProfileHashToQByteArray(hash).toHex())
                     + QStringLiteral(" (") + QLatin1String(typeWord(type)) + QLatin1Char(')');

    entry.data = iccBytes;
    entry.type = type;
    // A new User profile gets its file only now, once it is known to be kept; a
    // failed write leaves the profile registered for this session only.
    entry.path = (type == ColorProfile::User && path.isEmpty()) ? writeUserProfileFile(iccBytes) : path;
    m_profiles.emplace(hash, std::move(entry));
    return true;
}

bool ColorManager::addColorProfileAndClosePrivate(void* profile, ColorProfile::Type type)
{
    if (!profile)
        return false;
    return addColorProfilePrivate(bytesAndClose(profile), QString(), type, nullptr);
}

// Replaces the content of a User profile, which normally moves it to a new key. The colour space
// must stay the same, and the file is rewritten last among the steps that can fail, so the
// registry changes only once success is certain.
bool ColorManager::updateColorProfile(const ColorProfileHash& hash, const std::vector<unsigned char>& iccBytes)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    const auto found = manager.m_profiles.find(hash);
    if (found == manager.m_profiles.end() || found->second.type != ColorProfile::User)
        return false;

    // Everything is checked before anything changes: a refused update leaves the
    // entry, its handle and its file as they were.
    cmsHPROFILE profile = openFromMemory(iccBytes);
    if (!profile)
        return false;
    ColorProfile::Colorspace colorspace = ColorProfile::RGB;
    if (!classify(profile, ColorProfile::User, colorspace) || colorspace != found->second.colorspace) {
        printUnsupportedColorspace();
        cmsCloseProfile(profile);
        return false;
    }
    const ColorProfileHash newHash = buildColorProfileHash(iccBytes);
    // Equal hashes are allowed: the new bytes may differ only in header fields the hash ignores,
    // and then the entry is replaced under its old key. Only a clash with a different entry is
    // refused.
    if (newHash != hash && manager.m_profiles.count(newHash)) {
        printDuplicate();
        cmsCloseProfile(profile);
        return false;
    }
    if (!found->second.path.isEmpty() && !rewriteFile(found->second.path, iccBytes)) {
        cmsCloseProfile(profile);
        return false;
    }

    // The key of a map entry cannot be changed in place, so the entry is moved out, erased and
    // inserted again. Its type and path travel along, which keeps it tied to the same file.
    ColorProfile entry = std::move(found->second);
    manager.m_profiles.erase(found);
    manager.retireHandlePrivate(entry.profile);
    entry.profile = profile;
    entry.data = iccBytes;
    entry.name = profileInfo(profile, cmsInfoDescription);
    manager.m_profiles.emplace(newHash, std::move(entry));
    return true;
}

// Does nothing unless the entry also has the given type, so a hash alone cannot remove a profile
// of another kind. Removing a User profile deletes its file as well; otherwise the next start
// would register it again.
void ColorManager::removeColorProfile(const ColorProfileHash& hash, ColorProfile::Type type)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    const auto found = manager.m_profiles.find(hash);
    if (found == manager.m_profiles.end() || found->second.type != type)
        return;
    if (type == ColorProfile::User && !found->second.path.isEmpty())
        QFile::remove(found->second.path);
    manager.retireHandlePrivate(found->second.profile);
    manager.m_profiles.erase(found);
}

void ColorManager::retireHandlePrivate(void* profile)
{
    // The display profile's handle stays open until reload() picks the display
    // profile again; any other handle of a removed or replaced entry can go.
    if (!profile)
        return;
    // m_displayProfile goes on pointing at this handle, and displayProfileAsICCProfile() and
    // copyDisplayProfile() still read from it.
    if (profile == m_displayProfile)
        m_retiredDisplayProfiles.push_back(profile);
    else
        cmsCloseProfile(profile);
}

void* ColorManager::copyColorProfileByHash(const ColorProfileHash& hash)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    return manager.copyColorProfileByHashPrivate(hash);
}

// Opens a fresh handle from the stored bytes instead of sharing the registry's own, so the copy
// survives removal of the entry. The caller closes it; an unknown hash gives null.
void* ColorManager::copyColorProfileByHashPrivate(const ColorProfileHash& hash) const
{
    const auto found = m_profiles.find(hash);
    if (found == m_profiles.end())
        return nullptr;
    return openFromMemory(found->second.data);
}

std::vector<unsigned char> ColorManager::copyColorProfileDataByHash(const ColorProfileHash& hash)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    const auto found = manager.m_profiles.find(hash);
    return found == manager.m_profiles.end() ? std::vector<unsigned char>() : found->second.data;
}

// Filters under the mutex and sorts after releasing it. Each key pairs a lower-cased name with its
// position: "beta" and "Alpha" give ("beta", 0) and ("alpha", 1), and sorting the keys yields the
// order 1, 0 with the original spelling kept. An empty filter list matches nothing, and names that
// differ only in case come in no fixed order.
void ColorManager::colorProfileNamesAndHashesSorted(std::vector<std::pair<QString, ColorProfileHash>>& out,
                                                    const std::vector<ColorProfile::Colorspace>& colorspaces,
                                                    const std::vector<ColorProfile::Type>& types)
{
    out.clear();
    std::vector<std::pair<QString, std::size_t>> keys; // lower-cased name, index into out
    {
        ColorManager& manager = get();
        QMutexLocker lock(&manager.m_mutex);
        for (const auto& [hash, entry] : manager.m_profiles) {
            if (std::find(colorspaces.begin(), colorspaces.end(), entry.colorspace) == colorspaces.end()
                || std::find(types.begin(), types.end(), entry.type) == types.end())
                continue;
            keys.emplace_back(entry.name.toLower(), out.size());
            out.emplace_back(entry.name, hash);
        }
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<QString, ColorProfileHash>> sorted;
    sorted.reserve(out.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(out[key.second]));
    out = std::move(sorted);
}

// Returns with the mutex still locked. The same thread must call endUsingColorProfileMap() when
// done and not touch the pointer after that; in between, other threads wait in any function here
// that needs the mutex.
const ColorManager::ColorProfileMap* ColorManager::beginUsingColorProfileMap()
{
    ColorManager& manager = get();
    manager.m_mutex.lock();
    return &manager.m_profiles;
}

void ColorManager::endUsingColorProfileMap()
{
    get().m_mutex.unlock();
}

bool ColorManager::isColorManagementEnabled()
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    return manager.m_enabled;
}

// An all-zero hash stands for disabled colour management, here and in copyDisplayProfile().
ColorProfileHash ColorManager::displayProfileAsHash()
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    return manager.m_enabled ? manager.m_displayProfileHash : ColorProfileHash{};
}

void ColorManager::displayProfileAsICCProfile(std::vector<unsigned char>& out)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    out.clear();
    if (manager.m_enabled)
        GetICCProfileData(manager.m_displayProfile, out);
}

void* ColorManager::copyDisplayProfile(ColorProfileHash& hashOut)
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    hashOut = manager.m_enabled ? manager.m_displayProfileHash : ColorProfileHash{};
    if (!manager.m_enabled)
        return nullptr;
    if (void* profile = manager.copyColorProfileByHashPrivate(manager.m_displayProfileHash))
        return profile;
    // The display entry was replaced since the last reload: its handle is still open.
    return CopyICCProfile(manager.m_displayProfile);
}

// Reads the setting directly and takes no lock, because reloadPrivate() calls it with the mutex
// held and also while the manager is being constructed.
unsigned int ColorManager::getDisplayRenderingIntent()
{
    return renderingIntentFromString(
        QSettings().value(DisplayRenderingIntentKey, QStringLiteral("Perceptual")).toString());
}

void ColorManager::reload()
{
    ColorManager& manager = get();
    QMutexLocker lock(&manager.m_mutex);
    manager.reloadPrivate();
}

// The order decides who owns a profile found twice, since the first registration wins: generated
// profiles come before shipped files, then system ones, then the user's. A copy of the sRGB
// profile in the user directory therefore stays built-in and cannot be updated or removed as a
// User profile.
void ColorManager::initializeColorProfiles()
{
    m_profiles.clear();
    addColorProfileAndClosePrivate(CreateProPhotoRGBColorProfile(), ColorProfile::BuiltIn);
    addColorProfileAndClosePrivate(CreateLinearProPhotoRGBColorProfile(), ColorProfile::BuiltIn);
    addColorProfileAndClosePrivate(CreateLinear_sRGBColorProfile(), ColorProfile::BuiltIn);
    addColorProfileAndClosePrivate(Create_sRGBColorProfile(), ColorProfile::BuiltIn);
    addColorProfileAndClosePrivate(CreateLabColorProfile(), ColorProfile::BuiltIn);

    addColorProfileFilesPrivate(Platform::BuiltInColorProfileDirectory(), ColorProfile::BuiltIn);
    for (const std::vector<unsigned char>& bytes : EnumerateSystemColorProfiles())
        addColorProfilePrivate(bytes, QString(), ColorProfile::System, nullptr);
    addColorProfileFilesPrivate(Platform::SystemColorProfileDirectory(), ColorProfile::System);
    addColorProfileFilesPrivate(Platform::UserColorProfileDirectory(), ColorProfile::User);
}

void ColorManager::addColorProfileFilesPrivate(const QString& directory, ColorProfile::Type type)
{
    QStringList files;
    QSet<QString> visited;
    listFiles(directory, files, visited);
    for (const QString& path : files) {
        // A file that is not a readable profile is passed over, so other files may lie in these
        // directories.
        cmsHPROFILE profile = cmsOpenProfileFromFile(path.toUtf8().constData(), "r");
        if (!profile)
            continue;
        // The registered bytes are Little CMS's re-serialisation of the file.
        std::vector<unsigned char> bytes;
        GetICCProfileData(profile, bytes);
        cmsCloseProfile(profile);
        // Passing the path marks the profile as already stored; with an empty one, a User profile
        // would be written to a second file. Later updates and removals act on this path.
        addColorProfilePrivate(bytes, path, type, nullptr);
    }
}

// Chooses the display profile from the settings and publishes it. The mutex must be held. Handles
// retired by earlier updates or removals are closed only after m_displayProfile has been chosen
// anew, since until then it may point at one of them.
void ColorManager::reloadPrivate()
{
    m_displayProfile = nullptr;
    m_displayProfileHash = {};

    QSettings settings;
    // A missing setting counts as "Enabled"; any other text switches colour management off.
    m_enabled = settings.value(ColorManagementKey, QStringLiteral("Enabled")).toString() == QLatin1String("Enabled");
    std::vector<unsigned char> displayBytes;
    if (m_enabled) {
        const ColorProfileHash fallback = defaultDisplayProfileHash();
        const QByteArray stored =
            settings.value(DisplayProfileKey, ColorProfileHashToQByteArray(fallback)).toByteArray();
        ColorProfileHash chosen = fallback;
        // The length is tested before converting, as a hash is exactly 32 bytes. A stored value of
        // another size, or one that no registered profile has, falls back to sRGB.
        if (stored.size() == 32 && m_profiles.count(QByteArrayToColorProfileHash(stored)))
            chosen = QByteArrayToColorProfileHash(stored);
        const auto found = m_profiles.find(chosen);
        if (found == m_profiles.end()) {
            // Only when the built-in default itself was removed: nothing to convert to.
            m_enabled = false;
        } else {
            m_displayProfile = found->second.profile;
            m_displayProfileHash = chosen;
            displayBytes = found->second.data;
        }
    }
    const unsigned int intent = getDisplayRenderingIntent();

    for (void* profile : m_retiredDisplayProfiles)
        cmsCloseProfile(profile);
    m_retiredDisplayProfiles.clear();

    // The transformer receives the profile as bytes, not as a handle, so it does not depend on how
    // long the registry's handle lives. With colour management off, the bytes are empty.
    ColorTransformerPrivate::get().setOutputSettings(m_enabled, displayBytes, intent);
}

// Converts RGBA pixels to three floats each (L, a, b) in row order. An empty image, or a failure
// to create the profiles, gives an empty vector; if even the sRGB attempt fails, the vector has
// full size and holds zeros. The registry's mutex is held only while the source profile is copied,
// not during the conversion.
std::vector<float> ColorManager::toLab(const Image& image)
{
    std::vector<float> lab;
    if (image.width == 0 || image.height == 0 || !image.data)
        return lab;

    void* target = CreateLabColorProfile();
    void* source = copyColorProfileByHash(image.colorProfileHash);
    if (!source)
        source = Create_sRGBColorProfile();
    if (!target || !source) {
        if (target)
            cmsCloseProfile(target);
        if (source)
            cmsCloseProfile(source);
        return lab;
    }
    // The width is widened first, so the product is computed in std::size_t and does not wrap at
    // 32 bits for large images.
    lab.assign(std::size_t(image.width) * image.height * 3, 0.0f);

    const unsigned int width = image.width;
    auto convert = [&](void* from) {
        const unsigned int format = ImagePixelFormatForProfile(from);
        ColorTransformCache transforms; // one per thread, for this call only
        std::atomic<bool> failed{false};
        ParallelRuns(0u, image.height, LabRowGrain, [&](unsigned int top, unsigned int bottom) {
            // Once one run has failed the whole result is thrown away, so the remaining runs skip
            // their work. Relaxed order is enough: a late reader merely converts rows that are not
            // used.
            if (failed.load(std::memory_order_relaxed))
                return;
            void*& transform = transforms.local();
            if (!transform)
                transform = cmsCreateTransform(from, format, target, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
            if (!transform) {
                failed = true;
                return;
            }
            // Runs cover separate rows and so write to separate parts of the result. For width 100
            // and top 32, first is 3200: reading starts at sample 12800 and writing at float 9600.
            const std::size_t first = std::size_t(top) * width;
            cmsDoTransform(transform, image.data + first * 4, lab.data() + first * 3,
                           cmsUInt32Number(std::size_t(bottom - top) * width));
        });
        return !failed.load();
    };

    // A profile Little CMS cannot pair with RGBA samples (a CMYK one) converts as sRGB.
    if (!convert(source)) {
        cmsCloseProfile(source);
        source = Create_sRGBColorProfile();
        // Some runs may have written their rows before another failed, so the buffer is cleared
        // rather than returned half converted.
        if (!source || !convert(source))
            std::fill(lab.begin(), lab.end(), 0.0f);
    }
    if (source)
        cmsCloseProfile(source);
    cmsCloseProfile(target);
    return lab;
}

// Hashes a profile by content, so two saves that differ only in the masked header fields count as
// the same profile. The settings store this hash for the display profile: changing the digest or
// the masked ranges would make stored choices unknown, and reloadPrivate() would fall back to
// sRGB.
ColorProfileHash ColorManager::buildColorProfileHash(const std::vector<unsigned char>& iccBytes)
{
    QCryptographicHash digest(QCryptographicHash::Keccak_256);
    auto add = [&](const unsigned char* bytes, std::size_t count) {
        // addData takes an int length; profiles are far smaller, but stay safe.
        while (count > 0) {
            const int part = int(std::min<std::size_t>(count, std::size_t(1) << 30));
            digest.addData(reinterpret_cast<const char*>(bytes), part);
            bytes += part;
            count -= std::size_t(part);
        }
    };
    constexpr std::size_t HeaderSize = 128;
    // Too short to hold a full ICC header, so there are no fields to mask and the bytes are hashed
    // as they are.
    if (iccBytes.size() < HeaderSize) {
        add(iccBytes.data(), iccBytes.size());
    } else {
        // Fields that change when the same profile is saved again: creation date
        // and time, primary platform, device attributes and rendering intent, profile ID.
        unsigned char header[HeaderSize];
        std::copy(iccBytes.begin(), iccBytes.begin() + HeaderSize, header);
        // The end of each range is exclusive: this one clears bytes 24 to 35. Masking happens in a
        // copy because the caller's bytes must stay unchanged; everything after the header is
        // hashed in full.
        std::fill(header + 24, header + 36, 0);
        std::fill(header + 40, header + 44, 0);
        std::fill(header + 56, header + 68, 0);
        std::fill(header + 84, header + 100, 0);
        add(header, HeaderSize);
        add(iccBytes.data() + HeaderSize, iccBytes.size() - HeaderSize);
    }
    return QByteArrayToColorProfileHash(digest.result());
}

ColorProfileHash ColorManager::buildColorProfileHash(void* profile)
{
    if (!profile)
        return ColorProfileHash{};
    std::vector<unsigned char> bytes;
    GetICCProfileData(profile, bytes);
    return buildColorProfileHash(bytes);
}

} // namespace Vellora

// Initialised during program start, in no fixed order relative to globals of other source files,
// so their initialisers must not read it. reloadPrivate() calls the function instead, which
// computes the value on first use.
const ColorProfileHash DefaultDisplayProfileHash = Vellora::defaultDisplayProfileHash();
