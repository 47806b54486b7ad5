// The colour-profile registry: start-up scan, registration rules, user profile
// files, settings and the CIELAB conversion. Each case runs in its own process,
// so the registry is scanned afresh from the case's private HOME.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/image/Platform.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"

using Vellora::ColorManager;
using Profile = Vellora::ColorManager::ColorProfile;

namespace {

// The handle stays with the caller, who still has to close it after the bytes have been copied
// out.
std::vector<unsigned char> bytesOf(void* profile)
{
    std::vector<unsigned char> bytes;
    Vellora::GetICCProfileData(profile, bytes);
    return bytes;
}

// Hidden files are listed too, so a leftover temporary file whose name starts with a dot would be
// counted as well.
QStringList userProfileFiles()
{
    return QDir(Vellora::Platform::UserColorProfileDirectory()).entryList(QDir::Files | QDir::Hidden);
}

// Copies of the registry entry, or nothing.
bool findEntry(const ColorProfileHash& hash, Profile& out)
{
    // The map may be used only between begin and end, so the fields are copied out before the end
    // call. The profile handle is left out of the copy. When the hash is unknown, `out` keeps its
    // former content, so check the result before reading it.
    const ColorManager::ColorProfileMap* map = ColorManager::beginUsingColorProfileMap();
    const auto found = map->find(hash);
    const bool exists = found != map->end();
    if (exists) {
        out.name = found->second.name;
        out.path = found->second.path;
        out.data = found->second.data;
        out.colorspace = found->second.colorspace;
        out.type = found->second.type;
    }
    ColorManager::endUsingColorProfileMap();
    return exists;
}

// The raw bytes of the hash, the form in which the display profile is stored in the settings.
QByteArray hashBytes(const ColorProfileHash& hash)
{
    return QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
}

// The bytes of one registration's output on standard output.
struct AddResult {
    bool accepted = false;
    ColorProfileHash hash = {};
    std::string output;
};

// Registration reports its warnings on standard output, so the capture encloses just that one
// call. GoogleTest allows one capture of standard output at a time; do not call this while another
// is open.
AddResult add(const std::vector<unsigned char>& bytes, Profile::Type type)
{
    AddResult result;
    testing::internal::CaptureStdout();
    result.accepted = ColorManager::addColorProfile(bytes, type, &result.hash);
    result.output = testing::internal::GetCapturedStdout();
    return result;
}

std::vector<QString> names(const std::vector<std::pair<QString, ColorProfileHash>>& list)
{
    std::vector<QString> result;
    for (const auto& entry : list)
        result.push_back(entry.first);
    return result;
}

} // namespace

// The expected hashes are computed from freshly generated profiles instead of being written down,
// so the test follows a change in the generators.
TEST(ColorManagerRegistry, StartsWithTheGeneratedProfiles)
{
    std::vector<std::pair<QString, ColorProfileHash>> list;
    ColorManager::colorProfileNamesAndHashesSorted(list, {Profile::RGB}, {Profile::BuiltIn});
    const std::vector<QString> expected = {"Linear ProPhoto RGB", "Linear sRGB", "ProPhoto RGB", "sRGB built-in"};
    EXPECT_EQ(names(list), expected);
    // The list is indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].second, VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLinearProPhotoRGBColorProfile));
    EXPECT_EQ(list[1].second, VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLinear_sRGBColorProfile));
    EXPECT_EQ(list[2].second, VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile));
    EXPECT_EQ(list[3].second, VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile));

    // Each query replaces the content of the list: after four RGB names just the one Lab name is
    // left.
    ColorManager::colorProfileNamesAndHashesSorted(list, {Profile::Lab}, {Profile::BuiltIn});
    EXPECT_EQ(names(list), std::vector<QString>{"CIELAB D50 built-in"});
    // An empty set of colour spaces or types matches nothing; it does not mean "no restriction".
    ColorManager::colorProfileNamesAndHashesSorted(list, {}, {Profile::BuiltIn});
    EXPECT_TRUE(list.empty());
    ColorManager::colorProfileNamesAndHashesSorted(list, {Profile::RGB, Profile::CMYK, Profile::Lab}, {});
    EXPECT_TRUE(list.empty());

    // The default display profile is the generated sRGB profile, worked out from its bytes.
    EXPECT_EQ(DefaultDisplayProfileHash, VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile));
    EXPECT_TRUE(ColorManager::isColorManagementEnabled());
    EXPECT_EQ(ColorManager::displayProfileAsHash(), DefaultDisplayProfileHash);

    // Every entry's stored bytes hash to its key.
    const ColorManager::ColorProfileMap* map = ColorManager::beginUsingColorProfileMap();
    // Four RGB profiles and one Lab profile. The generated ones come from no file, hence the empty
    // paths below.
    EXPECT_EQ(map->size(), 5u);
    for (const auto& [hash, entry] : *map) {
        EXPECT_EQ(ColorManager::buildColorProfileHash(entry.data), hash) << entry.name.toStdString();
        EXPECT_TRUE(entry.path.isEmpty());
        EXPECT_NE(entry.profile, nullptr);
    }
    ColorManager::endUsingColorProfileMap();
}

TEST(ColorManagerRegistry, ListsAreSortedIgnoringCase)
{
    const char* files[] = {"/usr/share/color/icc/colord/sRGB.icc", "/usr/share/color/icc/colord/EktaSpacePS5.icc",
                           "/usr/share/color/icc/colord/ECI-RGBv1.icc", "/usr/share/color/icc/colord/BestRGB.icc",
                           "/usr/share/color/icc/colord/DonRGB4.icc"};
    for (const char* path : files) {
        VELLORA_READ_FIXTURE(bytes, path);
        ASSERT_TRUE(add(bytes, Profile::Embedded).accepted) << path;
    }
    std::vector<std::pair<QString, ColorProfileHash>> list;
    ColorManager::colorProfileNamesAndHashesSorted(list, {Profile::RGB}, {Profile::Embedded});
    // An order by character code would put "eciRGB v1" after "Ekta Space PS5", as capitals come
    // before small letters. Ignoring case, "ec" comes before "ek".
    const std::vector<QString> expected = {"Best RGB", "Don RGB 4", "eciRGB v1", "Ekta Space PS5", "sRGB"};
    EXPECT_EQ(names(list), expected);

    ColorManager::colorProfileNamesAndHashesSorted(list, {Profile::RGB}, {Profile::Embedded, Profile::BuiltIn});
    // Five embedded profiles from above and the four generated RGB ones.
    EXPECT_EQ(list.size(), 9u);
    // Only neighbours in the wrong order fail; names that are equal when case is ignored may stand
    // either way round.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.first.toLower() < b.first.toLower();
    }));
}

TEST(ColorManagerRegistry, ColourSpacesAdmittedByType)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    VELLORA_READ_FIXTURE(lab, VelloraTest::LabProfilePath);
    VELLORA_READ_FIXTURE(gray, VelloraTest::GrayProfilePath);
    VELLORA_READ_FIXTURE(xyz, VelloraTest::XYZProfilePath);
    // Compared as a whole with the captured output, so both the wording and the line break count,
    // and a second warning would fail too.
    const std::string warning = "Warning: Found color profile with unsupported color space. Ignoring.\n";

    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
        Profile::Type type;
        bool accepted;
        Profile::Colorspace colorspace;
    };
    // Lab is refused first for the other types, then accepted as Built-in.
    const Case cases[] = {
        {"Lab as Embedded", lab, Profile::Embedded, false, Profile::Lab},
        {"Lab as System", lab, Profile::System, false, Profile::Lab},
        {"Lab as User", lab, Profile::User, false, Profile::Lab},
        {"Lab as Built-in", lab, Profile::BuiltIn, true, Profile::Lab},
        {"grey as Built-in", gray, Profile::BuiltIn, false, Profile::RGB},
        {"grey as User", gray, Profile::User, false, Profile::RGB},
        {"XYZ as Embedded", xyz, Profile::Embedded, false, Profile::RGB},
        {"CMYK as Embedded", cmyk, Profile::Embedded, true, Profile::CMYK},
    };
    for (const Case& c : cases) {
        ColorProfileHash untouched;
        // The hash starts with a pattern, not with zeros, so that even a write of zeros on refusal
        // would be noticed. This is why the call is made here and not through add(), which starts
        // from an empty hash.
        untouched.fill(0xEE);
        AddResult result;
        result.hash = untouched;
        testing::internal::CaptureStdout();
        result.accepted = ColorManager::addColorProfile(c.bytes, c.type, &result.hash);
        result.output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result.accepted, c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(result.output, warning) << c.name;
            EXPECT_EQ(result.hash, untouched) << c.name << ": a refused profile gives no hash";
            continue;
        }
        EXPECT_EQ(result.output, "") << c.name;
        Profile entry;
        ASSERT_TRUE(findEntry(result.hash, entry)) << c.name;
        EXPECT_EQ(entry.colorspace, c.colorspace) << c.name;
        EXPECT_EQ(entry.type, c.type) << c.name;
    }
    EXPECT_TRUE(userProfileFiles().isEmpty()) << "refused User profiles leave no file";

    // CMYK of every other type too (each registration must be new to show its type).
    for (Profile::Type type : {Profile::BuiltIn, Profile::System, Profile::User}) {
        // An entry already present would keep its first type, so the one from the round before
        // must go. Removal acts only when the type matches, so one of these calls does the work
        // and the others do nothing. User is not needed in the list because it comes last in the
        // loop.
        ColorManager::removeColorProfile(ColorManager::buildColorProfileHash(cmyk), Profile::Embedded);
        ColorManager::removeColorProfile(ColorManager::buildColorProfileHash(cmyk), Profile::BuiltIn);
        ColorManager::removeColorProfile(ColorManager::buildColorProfileHash(cmyk), Profile::System);
        const AddResult result = add(cmyk, type);
        ASSERT_TRUE(result.accepted) << type;
        Profile entry;
        ASSERT_TRUE(findEntry(result.hash, entry));
        EXPECT_EQ(entry.colorspace, Profile::CMYK);
        EXPECT_EQ(entry.type, type);
    }

    // Bytes that hold no profile and a null handle are refused with a plain false. The last call
    // also passes null for the hash, which a caller may do when it does not need it.
    EXPECT_FALSE(add({}, Profile::Embedded).accepted);
    EXPECT_FALSE(add(std::vector<unsigned char>(400, 0x33), Profile::Embedded).accepted);
    EXPECT_FALSE(ColorManager::addColorProfileAndClose(nullptr, Profile::Embedded, nullptr));
}

TEST(ColorManagerRegistry, DuplicatesAnswerWithTheFirstHash)
{
    VELLORA_READ_FIXTURE(original, VelloraTest::AdobeRGBProfilePath);
    // The same profile saved again elsewhere: new date, platform, intent and ID.
    std::vector<unsigned char> resaved = original;
    // These offsets lie inside the 128-byte ICC header, so the tag table and the colour data stay
    // the same. The profile hash must leave these header fields out for the two copies to count as
    // one. XOR with a non-zero value is certain to change each byte.
    for (std::size_t i : {25u, 35u, 41u, 60u, 67u, 84u, 99u})
        resaved[i] ^= 0x77;

    const AddResult first = add(original, Profile::Embedded);
    ASSERT_TRUE(first.accepted);
    EXPECT_EQ(first.output, "");

    // A developer hears of a duplicate among the profiles installed or imported;
    // a picture's profile found registered is ordinary and silent.
    const std::string line = "Warning: Found duplicate color profile. Ignoring.\n";
    const struct {
        Profile::Type type;
        std::string output;
    } duplicates[] = {{Profile::User, line}, {Profile::System, line}, {Profile::BuiltIn, line}, {Profile::Embedded, ""}};
    // A duplicate is a success for the caller: the result is true and the hash names the entry
    // that is already there, whichever type was asked for.
    for (const auto& d : duplicates) {
        const AddResult second = add(resaved, d.type);
        EXPECT_TRUE(second.accepted) << d.type;
        EXPECT_EQ(second.hash, first.hash) << d.type;
        EXPECT_EQ(second.output, d.output) << d.type;
    }
    EXPECT_TRUE(userProfileFiles().isEmpty()) << "a duplicate import leaves no file";

    Profile entry;
    ASSERT_TRUE(findEntry(first.hash, entry));
    EXPECT_EQ(entry.type, Profile::Embedded) << "the first entry stays";
    // The stored bytes are still those of the first copy, not the ones with the changed header.
    EXPECT_EQ(entry.data, original);
    EXPECT_EQ(entry.name, QStringLiteral("Compatible with Adobe RGB (1998)"));

    // Generated profiles added again are duplicates of the start-up entries.
    ColorProfileHash hash = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ColorManager::addColorProfileAndClose(Vellora::CreateProPhotoRGBColorProfile(), Profile::User, &hash));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(hash, VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile));
}

TEST(ColorManagerRegistry, ProfilesWithoutDescriptionAreNamedByHash)
{
    // Takes a complete sRGB profile and removes its description, so the missing name is the one
    // thing out of the ordinary. The bytes have to be taken before the handle is closed.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr); // removes the tag
    const std::vector<unsigned char> bytes = bytesOf(profile);
    cmsCloseProfile(profile);

    const AddResult result = add(bytes, Profile::Embedded);
    ASSERT_TRUE(result.accepted);
    Profile entry;
    ASSERT_TRUE(findEntry(result.hash, entry));
    EXPECT_EQ(entry.name, QString::fromLatin1(hashBytes(result.hash).toHex()) + " (Embedded)");
}

TEST(ColorManagerRegistry, LookupsOfUnregisteredHashes)
{
    ColorProfileHash unregistered;
    unregistered.fill(0x42);
    // The None and Embedded hashes are markers without an entry of their own; a lookup treats them
    // like a hash nobody registered, giving a null handle and no bytes.
    for (const ColorProfileHash& hash : {ColorProfileHash{}, NoneColorProfileHash, EmbeddedColorProfileHash, unregistered}) {
        EXPECT_EQ(ColorManager::copyColorProfileByHash(hash), nullptr);
        EXPECT_TRUE(ColorManager::copyColorProfileDataByHash(hash).empty());
    }

    // A handle given out is the caller's own: closing it leaves the registry intact.
    void* handle = ColorManager::copyColorProfileByHash(DefaultDisplayProfileHash);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ColorManager::buildColorProfileHash(handle), DefaultDisplayProfileHash);
    cmsCloseProfile(handle);
    handle = ColorManager::copyColorProfileByHash(DefaultDisplayProfileHash);
    EXPECT_NE(handle, nullptr);
    cmsCloseProfile(handle);
}

// Follows one entry through its life. The registry and the user's directory have to agree after
// each step: one file while the entry exists, none once it is removed.
TEST(ColorManagerUserProfiles, FileFollowsImportUpdateAndRemoval)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(prophoto, VelloraTest::ProPhotoProfilePath);
    const QString directory = Vellora::Platform::UserColorProfileDirectory();

    const AddResult imported = add(adobe, Profile::User);
    ASSERT_TRUE(imported.accepted);
    ASSERT_EQ(userProfileFiles().size(), 1);
    const QString path = directory + "/" + userProfileFiles().first();
    // An import writes the bytes as they were given, not a version saved again by Little CMS.
    EXPECT_EQ(VelloraTest::ReadFileBytes(path), adobe);
    Profile entry;
    ASSERT_TRUE(findEntry(imported.hash, entry));
    // Canonical paths are compared because the same file can be spelled in several ways, for
    // instance through a linked directory or a doubled slash.
    EXPECT_EQ(QFileInfo(entry.path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(QFileInfo(entry.path).fileName().size(), 6) << "six random characters, no extension";

    // The key is worked out from the content, so new bytes move the entry to a new hash. The file
    // keeps its name and the entry its type; a caller that holds the old hash has to take up the
    // new one.
    ASSERT_TRUE(ColorManager::updateColorProfile(imported.hash, prophoto));
    const ColorProfileHash updated = ColorManager::buildColorProfileHash(prophoto);
    EXPECT_FALSE(findEntry(imported.hash, entry)) << "the old hash is gone";
    ASSERT_TRUE(findEntry(updated, entry));
    EXPECT_EQ(ColorManager::copyColorProfileDataByHash(updated), prophoto);
    EXPECT_EQ(entry.name, QStringLiteral("ProPhoto RGB"));
    EXPECT_EQ(entry.type, Profile::User);
    EXPECT_EQ(QFileInfo(entry.path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(VelloraTest::ReadFileBytes(path), prophoto);
    EXPECT_EQ(userProfileFiles().size(), 1) << "no temporary file left behind";

    // The right hash with the wrong type must do nothing, neither to the entry nor to its file.
    ColorManager::removeColorProfile(updated, Profile::Embedded);
    EXPECT_TRUE(findEntry(updated, entry)) << "removal needs the entry's own type";
    EXPECT_TRUE(QFile::exists(path));
    ColorManager::removeColorProfile(updated, Profile::User);
    EXPECT_FALSE(findEntry(updated, entry));
    EXPECT_FALSE(QFile::exists(path));
}

// A profile of the user's store that is a link to a file elsewhere (a shared
// profile): an update replaces the link in the store with the new bytes and
// leaves the file it pointed to as it was.
TEST(ColorManagerUserProfiles, AnUpdateReplacesALinkNotTheFileItPointsTo)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(prophoto, VelloraTest::ProPhotoProfilePath);
    const QString shared = VelloraTest::temporaryRoot() + "/shared/AdobeRGB.icc";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).path()));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(shared, adobe));
    const QString directory = Vellora::Platform::UserColorProfileDirectory();
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString link = directory + "/linked.icc";
    // The link has to be in place before the first ColorManager call below, because the user's
    // directory is scanned on first use and this profile is never added by hand.
    ASSERT_TRUE(QFile::link(shared, link));

    cmsHPROFILE opened = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
    // Scanned files are registered in the form Little CMS saves, so the hash is taken from an
    // opened handle and not from the bytes of the file.
    const ColorProfileHash hash = ColorManager::buildColorProfileHash(opened);
    cmsCloseProfile(opened);
    Profile entry;
    ASSERT_TRUE(findEntry(hash, entry));
    ASSERT_EQ(QFileInfo(entry.path).fileName(), "linked.icc") << "registered under the link's name";

    ASSERT_TRUE(ColorManager::updateColorProfile(hash, prophoto));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(VelloraTest::ReadFileBytes(link), prophoto);
    EXPECT_EQ(VelloraTest::ReadFileBytes(shared), adobe);
    EXPECT_EQ(userProfileFiles(), QStringList{"linked.icc"}) << "no temporary file left behind";
}

// The user's profile is the target of most rows; the embedded and the built-in one are bystanders.
// After each row the three are compared with their original bytes, so damage is reported under the
// row that caused it.
TEST(ColorManagerUserProfiles, RefusedUpdatesChangeNothing)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    VELLORA_READ_FIXTURE(prophoto, VelloraTest::ProPhotoProfilePath);
    const AddResult user = add(adobe, Profile::User);
    ASSERT_TRUE(user.accepted);
    const AddResult embedded = add(prophoto, Profile::Embedded);
    ASSERT_TRUE(embedded.accepted);
    const QString path = Vellora::Platform::UserColorProfileDirectory() + "/" + userProfileFiles().value(0);

    // The first 200 bytes hold the whole 128-byte header and the start of the tag table, but not
    // the data the tags point to. It looks like a profile at first sight and must still be
    // refused.
    std::vector<unsigned char> truncated(adobe.begin(), adobe.begin() + 200);
    // Serves twice: as the bytes of a profile that is already registered, which an update may not
    // take on, and as the expected content of the built-in entry after each row.
    const std::vector<unsigned char> generated = [] {
        void* profile = Vellora::Create_sRGBColorProfile();
        std::vector<unsigned char> bytes = bytesOf(profile);
        cmsCloseProfile(profile);
        return bytes;
    }();
    ColorProfileHash unregistered;
    unregistered.fill(3);

    struct Case {
        const char* name;
        ColorProfileHash hash;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"unreadable bytes", user.hash, std::vector<unsigned char>(500, 0x11)},
        {"truncated profile", user.hash, truncated},
        {"another colour space", user.hash, cmyk},
        {"bytes of another registered profile", user.hash, generated},
        {"an Embedded profile", embedded.hash, adobe},
        {"a Built-in profile", DefaultDisplayProfileHash, adobe},
        {"an unregistered hash", unregistered, adobe},
    };
    for (const Case& c : cases) {
        // The warnings are not under test here; they are captured and dropped to keep them out of
        // the test log.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ColorManager::updateColorProfile(c.hash, c.bytes)) << c.name;
        testing::internal::GetCapturedStdout();
        Profile entry;
        ASSERT_TRUE(findEntry(user.hash, entry)) << c.name;
        EXPECT_EQ(entry.data, adobe) << c.name;
        EXPECT_EQ(VelloraTest::ReadFileBytes(path), adobe) << c.name;
        ASSERT_TRUE(findEntry(embedded.hash, entry)) << c.name;
        EXPECT_EQ(entry.data, prophoto) << c.name;
        EXPECT_EQ(ColorManager::copyColorProfileDataByHash(DefaultDisplayProfileHash), generated) << c.name;
    }
    EXPECT_EQ(userProfileFiles().size(), 1);
}

// Covers the time between a change to the profile in use and the next reload. Both rounds begin
// with the same import, so each has to leave the registry without it.
TEST(ColorManagerUserProfiles, ReplacingTheDisplayProfileKeepsItUsableUntilReload)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(prophoto, VelloraTest::ProPhotoProfilePath);
    const char* changes[] = {"updated", "removed"};
    for (const char* change : changes) {
        const AddResult user = add(adobe, Profile::User);
        ASSERT_TRUE(user.accepted) << change;
        QSettings().setValue("settings/colormanagement/displayprofile", hashBytes(user.hash));
        // Writing the setting alone changes nothing for the running registry; the display profile
        // is picked up on reload.
        ColorManager::reload();
        ASSERT_EQ(ColorManager::displayProfileAsHash(), user.hash) << change;

        // Wrapped in std::string because comparing two char pointers with == would compare
        // addresses, not text.
        if (std::string(change) == "updated") {
            ASSERT_TRUE(ColorManager::updateColorProfile(user.hash, prophoto));
        } else {
            ColorManager::removeColorProfile(user.hash, Profile::User);
            // findEntry needs somewhere to copy to; this temporary lives until the end of the
            // statement and its content is not wanted.
            ASSERT_FALSE(findEntry(user.hash, *std::make_unique<Profile>()));
        }
        // Until the next reload the old display profile is still served, from its open handle.
        std::vector<unsigned char> display;
        // Both ways of getting the display profile are tried, as bytes and as a handle. They must
        // match the old hash although the registry no longer has an entry for it.
        ColorManager::displayProfileAsICCProfile(display);
        EXPECT_EQ(ColorManager::buildColorProfileHash(display), user.hash) << change;
        ColorProfileHash hash = {};
        void* copy = ColorManager::copyDisplayProfile(hash);
        ASSERT_NE(copy, nullptr) << change;
        EXPECT_EQ(hash, user.hash) << change;
        EXPECT_EQ(ColorManager::buildColorProfileHash(copy), user.hash) << change;
        cmsCloseProfile(copy);

        // The setting still names the old hash, which is gone: the default takes over.
        ColorManager::reload();
        EXPECT_EQ(ColorManager::displayProfileAsHash(), DefaultDisplayProfileHash) << change;
        // Clears up for the next round: after "updated" this removes the new profile and its file.
        // After "removed" there is no user entry under that hash, and the call does nothing.
        ColorManager::removeColorProfile(ColorManager::buildColorProfileHash(prophoto), Profile::User);
    }
    EXPECT_TRUE(userProfileFiles().isEmpty());
}

TEST(ColorManagerSettings, DisplayProfileAndSwitch)
{
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
    // Has the length of a real hash, so it passes a check on size and can fail only because no
    // profile is registered under it.
    QByteArray unregistered(32, '\x42');

    struct Case {
        const char* name;
        QVariant enabled; // null: not set
        QVariant profile;
        bool expectEnabled;
        ColorProfileHash expectHash;
    };
    // A setting that is not exactly 32 bytes long or names no registered profile falls back to the
    // default and leaves colour management on. The switch is compared exactly: unset counts as on,
    // "enabled" in small letters as off. When off, a valid profile setting is ignored and the hash
    // is empty.
    const Case cases[] = {
        {"defaults", QVariant(), QVariant(), true, DefaultDisplayProfileHash},
        {"a registered profile", "Enabled", hashBytes(prophoto), true, prophoto},
        {"31 bytes", "Enabled", hashBytes(prophoto).left(31), true, DefaultDisplayProfileHash},
        {"33 bytes", "Enabled", hashBytes(prophoto) + QByteArray(1, '\0'), true, DefaultDisplayProfileHash},
        {"32 unregistered bytes", "Enabled", unregistered, true, DefaultDisplayProfileHash},
        {"switched off", "Disabled", hashBytes(prophoto), false, ColorProfileHash{}},
        {"lower-case enabled", "enabled", hashBytes(prophoto), false, ColorProfileHash{}},
    };
    for (const Case& c : cases) {
        QSettings settings;
        // Removing the group clears its keys too. Without this, a row that leaves a value unset
        // would inherit the one from the row before.
        settings.remove("settings/colormanagement");
        if (c.enabled.isValid())
            settings.setValue("settings/colormanagement/colormanagement", c.enabled);
        if (c.profile.isValid())
            settings.setValue("settings/colormanagement/displayprofile", c.profile);
        ColorManager::reload();

        EXPECT_EQ(ColorManager::isColorManagementEnabled(), c.expectEnabled) << c.name;
        EXPECT_EQ(ColorManager::displayProfileAsHash(), c.expectHash) << c.name;
        std::vector<unsigned char> icc;
        ColorManager::displayProfileAsICCProfile(icc);
        ColorProfileHash copiedHash;
        // Starts with a value that no row expects, so the call must write the hash even when
        // colour management is off and it returns no handle.
        copiedHash.fill(1);
        void* copy = ColorManager::copyDisplayProfile(copiedHash);
        EXPECT_EQ(copiedHash, c.expectHash) << c.name;
        if (c.expectEnabled) {
            EXPECT_EQ(ColorManager::buildColorProfileHash(icc), c.expectHash) << c.name;
            ASSERT_NE(copy, nullptr) << c.name;
            EXPECT_EQ(ColorManager::buildColorProfileHash(copy), c.expectHash) << c.name;
            cmsCloseProfile(copy);
        } else {
            EXPECT_TRUE(icc.empty()) << c.name;
            EXPECT_EQ(copy, nullptr) << c.name;
        }
    }

    // The numbers are those of Little CMS: 0 perceptual, 1 relative colorimetric, 2 saturation, 3
    // absolute colorimetric. An unset or differently spelled setting gives 0, as "saturation" in
    // small letters shows.
    const std::pair<QVariant, unsigned int> intents[] = {
        {QVariant(), 0}, {"Relative Colorimetric", 1}, {"Saturation", 2}, {"Absolute Colorimetric", 3}, {"saturation", 0}};
    for (const auto& [text, intent] : intents) {
        QSettings settings;
        if (text.isValid())
            settings.setValue("settings/colormanagement/displayrenderingintent", text);
        else
            settings.remove("settings/colormanagement/displayrenderingintent");
        // No reload is needed here: unlike the display profile, a changed intent is seen at the
        // next call.
        EXPECT_EQ(ColorManager::getDisplayRenderingIntent(), intent) << text.toString().toStdString();
    }
}

TEST(ColorManagerSettings, RemovedDefaultSwitchesColourManagementOff)
{
    // Five bytes cannot be a hash, so the reload falls back to the default, which the next line
    // takes away. With neither left, colour management goes off although the switch itself was
    // never set.
    QSettings().setValue("settings/colormanagement/displayprofile", QByteArray("short"));
    ColorManager::removeColorProfile(DefaultDisplayProfileHash, Profile::BuiltIn);
    ColorManager::reload();
    EXPECT_FALSE(ColorManager::isColorManagementEnabled());
    EXPECT_EQ(ColorManager::displayProfileAsHash(), ColorProfileHash{});
}

TEST(ColorManagerScan, DirectoriesAreScannedOnFirstUse)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    VELLORA_READ_FIXTURE(lab, VelloraTest::LabProfilePath);
    VELLORA_READ_FIXTURE(prophoto, VelloraTest::ProPhotoProfilePath);

    // Creates the parent directories as well, so the calls can name nested paths directly. A
    // failed ASSERT inside the lambda leaves only the lambda; the test itself goes on.
    auto write = [](const QString& path, const std::vector<unsigned char>& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    };

    // Built-in profiles from the current directory (marker file), nested one level.
    QFile marker("vellora_debug.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString builtIn = Vellora::Platform::BuiltInColorProfileDirectory();
    write(builtIn + "nested/lab.icc", lab);
    // Not a profile. It must be passed over without a message and without an entry, which the
    // empty output and the final count check.
    write(builtIn + "notes.txt", {'h', 'i'});

    // System profiles, with a symbolic link that loops back to its parent.
    const QString system = Vellora::Platform::SystemColorProfileDirectory();
    write(system + "/a/AdobeRGB.icc", adobe);
    // If the scan followed these links, it would meet the same profile again and print the
    // duplicate warning for a System profile. The empty output expected below rules that out.
    ASSERT_TRUE(QFile::link(system + "/a", system + "/a/loop"));
    ASSERT_TRUE(QFile::link(system, system + "/a/up"));

    const QString user = Vellora::Platform::UserColorProfileDirectory();
    // Has no extension, like the files an import writes, so the scan may not choose user profiles
    // by their ending.
    write(user + "/printer", cmyk);
    write(user + "/.hidden.icc", prophoto);

    testing::internal::CaptureStdout();
    // The first ColorManager call of this case, and so the one that runs the scan. Files written
    // after this line would not be found.
    ColorManager::get();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "each file is seen once";

    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
        QString path;
        Profile::Type type;
        Profile::Colorspace colorspace;
    };
    const Case cases[] = {
        {"Lab from the built-in directory", lab, builtIn + "nested/lab.icc", Profile::BuiltIn, Profile::Lab},
        {"system RGB", adobe, system + "/a/AdobeRGB.icc", Profile::System, Profile::RGB},
        {"user CMYK", cmyk, user + "/printer", Profile::User, Profile::CMYK},
    };
    for (const Case& c : cases) {
        // Files are registered as Little CMS saves them again.
        cmsHPROFILE opened = cmsOpenProfileFromMem(c.bytes.data(), cmsUInt32Number(c.bytes.size()));
        const ColorProfileHash hash = ColorManager::buildColorProfileHash(opened);
        cmsCloseProfile(opened);
        Profile entry;
        ASSERT_TRUE(findEntry(hash, entry)) << c.name;
        EXPECT_EQ(entry.type, c.type) << c.name;
        EXPECT_EQ(entry.colorspace, c.colorspace) << c.name;
        EXPECT_EQ(QFileInfo(entry.path).canonicalFilePath(), QFileInfo(c.path).canonicalFilePath()) << c.name;
    }

    const ColorManager::ColorProfileMap* map = ColorManager::beginUsingColorProfileMap();
    const std::size_t count = map->size();
    ColorManager::endUsingColorProfileMap();
    // Five generated profiles and one from each of the three directories. The hidden profile in
    // the user's directory and the text file add nothing.
    EXPECT_EQ(count, 5u + 3u) << "hidden files are not listed";
}

// The expected values come from Little CMS directly and are compared exactly, without a tolerance.
// Work split into grains of rows must therefore give the same floats as one pass over the whole
// image.
TEST(ColorManagerLab, ConvertsFromTheImageProfile)
{
    Vellora::Image image(37, 101); // several 32-row grains
    // A fixed seed gives the same pixels on each run, so a failure can be repeated. The cast keeps
    // the low 16 bits of each number, which spreads the samples over the full channel range, alpha
    // included.
    std::mt19937 random(7);
    for (std::uint64_t i = 0; i < std::uint64_t(image.width) * image.height * 4; ++i)
        image.data[i] = static_cast<unsigned short>(random());

    // Converts the whole image in a single call, four 16-bit channels in and three floats out for
    // each pixel. It closes the source handle itself, so pass one made for this call and do not
    // use it afterwards.
    auto reference = [&](void* source, unsigned int format) {
        cmsHPROFILE lab = Vellora::CreateLabColorProfile();
        cmsHTRANSFORM transform = cmsCreateTransform(source, format, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
        std::vector<float> result(std::size_t(image.width) * image.height * 3);
        cmsDoTransform(transform, image.data, result.data(), image.width * image.height);
        cmsDeleteTransform(transform);
        cmsCloseProfile(lab);
        cmsCloseProfile(source);
        return result;
    };

    // Registered profiles convert as stored (Little CMS's saved form, e.g. its gamma in 8.8 fixed point).
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
    EXPECT_EQ(ColorManager::toLab(image),
              reference(ColorManager::copyColorProfileByHash(image.colorProfileHash), TYPE_RGBA_16));

    // Kept for two checks: an unknown profile and one that cannot be read as RGBA must give the
    // same result, that of the generated sRGB profile.
    const std::vector<float> fromSRGB = reference(Vellora::Create_sRGBColorProfile(), TYPE_RGBA_16);
    image.colorProfileHash.fill(0x42);
    EXPECT_EQ(ColorManager::toLab(image), fromSRGB) << "an unregistered profile converts as sRGB";

    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLabColorProfile);
    EXPECT_EQ(ColorManager::toLab(image),
              reference(ColorManager::copyColorProfileByHash(image.colorProfileHash), TYPE_LabA_16))
        << "Lab images are read as 16-bit Lab with alpha";

    // Read without the fixture macro and checked by hand, so if the file yields no bytes just this
    // check is skipped and the ones after it still run.
    const std::vector<unsigned char> cmyk = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    if (!cmyk.empty()) {
        ASSERT_TRUE(ColorManager::addColorProfile(cmyk, Profile::Embedded, &image.colorProfileHash));
        EXPECT_EQ(ColorManager::toLab(image), fromSRGB) << "no RGBA transform from CMYK: converted as sRGB";
    }

    // An image without pixels, whether empty or with a height of zero, gives an empty result. A
    // single pixel, the smallest real image, gives its three values L, a and b.
    EXPECT_TRUE(ColorManager::toLab(Vellora::Image()).empty());
    EXPECT_TRUE(ColorManager::toLab(Vellora::Image(5, 0)).empty());
    EXPECT_EQ(ColorManager::toLab(Vellora::Image(1, 1)).size(), 3u);
}
