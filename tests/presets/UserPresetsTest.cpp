/*
 * Tests user presets from the typed name to the file on disk and, on removal, to the desktop
 * trash. Most tests let the page handlers act on a processor, then compare the preset folder, the
 * last log line, the processor's preset fields and the events caught by a recording sink. User
 * presets are numbered from 31 in the order of the sorted name list, so saving or removing one can
 * shift the number of another. The trash tests look for both halves of an entry, the file under
 * "files" and its record under "info". Those that need a second disk or root skip themselves when
 * the machine offers neither.
 */
#include "PresetTestSupport.h"
#include "presets/DesktopTrash.h"

#include <sys/stat.h>

#include <functional>
#include <future>
#include <memory>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace presettest;
using namespace statetest;

namespace
{
// The body goes in unescaped, so a test can pass broken or deeply nested markup as easily as valid
// parameters. Another root name makes a file that is well formed but not a preset.
juce::String presetText (const juce::String& body, const juce::String& root = "NimbrelPreset")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"1\">" + body + "</" + root + ">";
}
} // namespace

TEST (UserPresetNames, CleaningKeepsNamesInsideTheFolder)
{
    // Forbidden characters are dropped, not replaced, and dots and spaces are stripped from the
    // front together: "../../etc/passwd" loses its slashes, then its leading dots, and becomes
    // "etcpasswd". The last row shows that trimming must also follow the length cut: 47 x's and
    // three spaces cut at 48 leave one trailing space, which has to go too.
    const std::pair<juce::String, juce::String> cases[] {
        { "  ..My: Pad?  ", "My Pad" },
        { "....", "" },
        { "     ", "" },
        { "../../etc/passwd", "etcpasswd" },
        { "a/b\\c", "abc" },
        { ". . .hidden", "hidden" },
        { juce::String ("tab\there\nnew") + juce::String::charToString (0x7f), "tabherenew" },
        { "Console", "Console" },
        { "Pads & Strings", "Pads & Strings" },
        { juce::String::repeatedString ("x", 47) + "   yyyyyyyyyy", juce::String::repeatedString ("x", 47) },
    };
    for (auto& [in, out] : cases)
        EXPECT_EQ (UserPresets::cleanName (in), out) << in;

    // Twelve times five is 60 characters, of which the first 48 are kept.
    const auto sixty = juce::String::repeatedString ("abcde", 12);
    EXPECT_EQ (UserPresets::cleanName (sixty), sixty.substring (0, 48));
    // The limit counts characters, not bytes: 48 of these take 96 bytes in UTF-8 and still pass
    // whole.
    const auto wide = juce::String::repeatedString (juce::String::charToString (0xe9), 48);
    EXPECT_EQ (UserPresets::cleanName (wide), wide);
    // Cleaning twice must give the same as cleaning once, because a cleaned name can come back in
    // and be cleaned again on its way to the file.
    EXPECT_EQ (UserPresets::cleanName (UserPresets::cleanName ("  ..x:y  ")), UserPresets::cleanName ("  ..x:y  "));
}

// Adds nothing to TempHome but a suite name; the tests reach the temporary home folder through its
// `home` member.
class UserPresetFiles : public TempHome {};

// The names the page's own tests type too (tests/fixtures/preset_names.json): each is saved
// under the name the page shows, and the log line names it.
TEST_F (UserPresetFiles, TypedNamesAreSavedAsThePageShowsThem)
{
    const auto table = juce::JSON::parse (juce::File (NIMBREL_SOURCE_DIR "/tests/fixtures/preset_names.json"));
    const auto* rows = table["names"].getArray();
    // Without this check a missing or empty table would let the loop run zero times and the test
    // pass having compared nothing.
    ASSERT_TRUE (rows != nullptr && ! rows->isEmpty());

    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    for (const auto& row : *rows)
    {
        const auto typed = row["typed"].toString(), saved = row["saved"].toString();
        SCOPED_TRACE (typed);
        EXPECT_EQ (UserPresets::cleanName (typed), saved);
        handlers.saveUserPreset (nameEvent (typed));
        // A name that cleans to nothing has no file to look for, so only the log line is checked;
        // it shows empty quotes, not the typed text.
        if (saved.isEmpty())
        {
            EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset NOT saved: \"\""));
            continue;
        }
        EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset saved: \"" + saved + "\"")) << lastLogLine (*p);
        EXPECT_TRUE (presetFolder().getChildFile (saved + ".nbpreset").existsAsFile());
        EXPECT_TRUE (handlers.userPresets.names.contains (saved));
    }
}

TEST_F (UserPresetFiles, AFailedSaveLogsTheName)
{
    auto p = makeProcessor();
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);
    // A file where the folder should be: nothing can be written.
    presetFolder().getParentDirectory().createDirectory();
    presetFolder().replaceWithText ("not a folder");
    handlers.saveUserPreset (nameEvent ("Aux. Send"));
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset NOT saved: \"Aux. Send\"")) << lastLogLine (*p);
    // The list event goes out after a failed save as well, so the page is brought back to what is
    // really stored, here no presets at all.
    ASSERT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));
    EXPECT_EQ (sink.events[0].second["names"].size(), 0);
}

TEST_F (UserPresetFiles, ListingIsNaturalAndIgnoresOtherFiles)
{
    UserPresets presets;
    presets.rescan();
    EXPECT_TRUE (presets.names.isEmpty());
    EXPECT_FALSE (presetFolder().exists()) << "looking the folder up must not create it";

    // Natural order compares the digits as numbers and ignores case, giving 1, 2, 10; a plain text
    // sort would put "Pad 10" before "pad 2". The text file fails on its extension and the preset
    // under "sub" because the folder is not searched recursively.
    writeFile ("Pad 10.nbpreset", presetText (""));
    writeFile ("pad 2.nbpreset", presetText (""));
    writeFile ("Pad 1.nbpreset", presetText (""));
    writeFile ("notes.txt", "x");
    presetFolder().getChildFile ("sub").createDirectory();
    presetFolder().getChildFile ("sub/Deep.nbpreset").replaceWithText (presetText (""));
    presets.rescan();
    EXPECT_EQ (presets.names, juce::StringArray ("Pad 1", "pad 2", "Pad 10"));
}

TEST_F (UserPresetFiles, ReadingIsTolerantButSkipsUnusableEntries)
{
    UserPresets presets;
    // Root and element tags match in either case, but the attribute must be a lower-case "id", so
    // the drive entry is dropped. "abc" reads as 0 and is kept, while a missing value and "nan"
    // are skipped. That leaves three entries in file order, with the repeated mix kept twice: the
    // reader does not merge duplicates.
    writeFile ("lower.nbpreset", presetText ("<param id=\"mix\" value=\"0.5\"/><PARAM ID=\"drive\" value=\"1\"/>"
                                             "<PARAM id=\"shimmer\" value=\"abc\"/><PARAM id=\"dimension\"/>"
                                             "<PARAM id=\"damping\" value=\"nan\"/><PARAM id=\"mix\" value=\"0.7\"/>", "nimbrelpreset"));
    const auto v = presets.read ("lower");
    ASSERT_EQ (v.size(), 3u);
    EXPECT_EQ (v[0], std::make_pair (juce::String ("mix"), 0.5f));
    EXPECT_EQ (v[1], std::make_pair (juce::String ("shimmer"), 0.0f));
    EXPECT_EQ (v[2], std::make_pair (juce::String ("mix"), 0.7f));

    writeFile ("foreign.nbpreset", presetText ("<PARAM id=\"mix\" value=\"0.5\"/>", "OtherPreset"));
    writeFile ("empty.nbpreset", "");
    writeFile ("bare.nbpreset", presetText (""));
    // Each element is 29 characters, so the body comes to 1,160,000. The entries are valid in
    // themselves; it is the size that makes the file unreadable.
    writeFile ("huge.nbpreset", presetText (juce::String::repeatedString ("<PARAM id=\"mix\" value=\"0.5\"/>", 40000)));
    // 200,000 nested tags that are never closed, about 600,000 characters. A parser that recurses
    // once per level could run out of stack here, so the read has to give up before that and
    // return nothing.
    writeFile ("deep.nbpreset", presetText (juce::String::repeatedString ("<x>", 200000)));
    for (auto* name : { "foreign", "empty", "bare", "missing", "huge", "deep" })
        EXPECT_TRUE (presets.read (name).empty()) << name;
}

TEST_F (UserPresetFiles, WritingCreatesTheFolderAndTheDocumentedFormat)
{
    auto p = makeProcessor();
    UserPresets presets;
    // Names that have no file, planted so that the check after the write shows the list is rebuilt
    // from the folder and not merely added to.
    presets.names = { "a", "z" };
    UserPresets::Values values;
    for (auto& [id, v] : PresetManager().presetRawValues (19))
        values.emplace_back (id, v);

    // The name is passed uncleaned on purpose: write() cleans it itself, so the file and the list
    // both get "Tape 2".
    ASSERT_TRUE (presets.write ("  Tape 2 ", values));
    EXPECT_EQ (presets.names, juce::StringArray ("Tape 2"));

    const auto file = presetFolder().getChildFile ("Tape 2.nbpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    // The XML header ends in a carriage return and line feed, and this pins that part of the
    // format as well.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "NimbrelPreset");
    EXPECT_EQ (xml->getAttributeName (0), "version");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("name"), "Tape 2");
    // One child per preset parameter, in the order of presetParamIds(). Tests further down rely on
    // that order when they pick a value by its position.
    ASSERT_EQ (xml->getNumChildElements(), 37);
    const auto& ids = PresetManager().presetParamIds();
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getStringAttribute ("id"), ids[(size_t) i]);
    // Exact equality, not nearness: each float has to survive being written as text and read back
    // without losing a bit.
    EXPECT_EQ (presets.read ("Tape 2"), values);
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file left";

    // "..." cleans to an empty name, and write() then reports failure instead of making a file
    // called only ".nbpreset".
    EXPECT_FALSE (presets.write ("...", values));
}

TEST_F (UserPresetFiles, SaveLoadReplaceAndRemoveSendTheirEventsInOrder)
{
    auto p = makeProcessor();
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);

    setRaw (*p, "expanse", 7.5f);
    setRaw (*p, "gate", -40.0f);
    handlers.saveUserPreset (nameEvent (" My Hall "));
    EXPECT_TRUE (presetFolder().getChildFile ("My Hall.nbpreset").existsAsFile());
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset saved: \"My Hall\""));
    EXPECT_EQ (p->userPreset, "My Hall");
    // The first user preset takes the number right after the built-in ones, which end at 30.
    EXPECT_EQ (p->presetIndex, 31);
    ASSERT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));
    auto list = sink.events[0].second;
    EXPECT_EQ (list["names"][0].toString(), "My Hall");
    EXPECT_EQ ((int) list["presetIndex"], 31);
    // The list carries values normalised to the 0 to 1 range, while the file holds raw ones such
    // as 7.5, hence the comparison with getValue().
    EXPECT_NEAR ((double) list["values"][0]["expanse"], p->parameters.getParameter ("expanse")->getValue(), 1.0e-6);

    handlers.saveUserPreset (nameEvent ("Another"));
    // The save makes "Another" the current preset, and it sorts before "My Hall", which moves from
    // 31 to 32. The loads below use the new number.
    EXPECT_EQ (p->presetIndex, 31) << "Another sorts first";

    // Load: parameters come back, then presetChanged and the refreshed list.
    handlers.loadPreset (3);
    // Moves expanse away from the saved 7.5, so that finding 7.5 after the load proves it came
    // from the file.
    setRaw (*p, "expanse", 1.0f);
    sink.events.clear();
    handlers.loadPreset (32);
    EXPECT_FLOAT_EQ (raw (*p, "expanse"), 7.5f);
    EXPECT_FLOAT_EQ (raw (*p, "gate"), -40.0f);
    EXPECT_EQ (p->userPreset, "My Hall");
    EXPECT_EQ (p->presetIndex, 32);
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset loaded: \"My Hall\""));
    // The order matters to the page: it hears of the new preset number first and then gets the
    // list that goes with it.
    EXPECT_EQ (sink.ids(), juce::StringArray ("presetChanged", "userPresetsChanged"));
    EXPECT_EQ ((int) sink.events[0].second, 32);

    // Replace: same name, new values, one file.
    setRaw (*p, "expanse", 12.0f);
    sink.events.clear();
    handlers.saveUserPreset (nameEvent ("My Hall"));
    EXPECT_EQ (handlers.userPresets.names, juce::StringArray ("Another", "My Hall"));
    // Position 1 is expanse, since the file keeps the fixed parameter order.
    EXPECT_FLOAT_EQ (handlers.userPresets.read ("My Hall")[1].second, 12.0f);
    EXPECT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));

    // Replace with the name typed in another case: the listed file takes the new values.
    setRaw (*p, "expanse", 9.0f);
    // A name differing only in case must not create a second file beside the first. The listed
    // spelling wins and is what the log and the processor show.
    handlers.saveUserPreset (nameEvent ("my hall"));
    EXPECT_EQ (handlers.userPresets.names, juce::StringArray ("Another", "My Hall"));
    EXPECT_FLOAT_EQ (handlers.userPresets.read ("My Hall")[1].second, 9.0f);
    EXPECT_EQ (p->userPreset, "My Hall");
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset saved: \"My Hall\""));

    // Remove with the page's spelling in another case: the listed spelling names the file.
    sink.events.clear();
    handlers.removeUserPreset (nameEvent ("my hall"));
    EXPECT_FALSE (presetFolder().getChildFile ("My Hall.nbpreset").exists());
    // Unlike the save line, which shows the listed spelling, the removal line repeats the name as
    // the page sent it.
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset removed: \"my hall\""));
    EXPECT_EQ (handlers.userPresets.names, juce::StringArray ("Another"));
    ASSERT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));
    // The processor still holds the name "My Hall", as checked below, but no listed preset has it,
    // so the number resolves to -1. Name and number can disagree after a removal.
    EXPECT_EQ ((int) sink.events[0].second["presetIndex"], -1) << "the loaded preset is gone";
    EXPECT_EQ (p->userPreset, "My Hall");

    // A name that is not listed: nothing at all.
    sink.events.clear();
    // The log length is taken beforehand because comparing the last line alone could not tell a
    // repeated message from no message.
    const auto logSize = p->diagnostics.recentLines().size();
    handlers.removeUserPreset (nameEvent ("Nope"));
    EXPECT_TRUE (sink.events.empty());
    EXPECT_EQ (p->diagnostics.recentLines().size(), logSize);
}

TEST_F (UserPresetFiles, RemovalPrefersTheExactSpellingAndUsesTheTrash)
{
    auto p = makeProcessor();
    writeFile ("Pad.nbpreset", presetText ("<PARAM id=\"mix\" value=\"0.1\"/>"));
    // Two files whose names differ only in case, which needs a file system that tells them apart.
    // Matching without regard to case could then pick the wrong one, so an exact match has to be
    // tried first.
    writeFile ("PAD.nbpreset", presetText ("<PARAM id=\"mix\" value=\"0.2\"/>"));
    const auto trash = home.getChildFile (".local/share/Trash/files");

    PresetPageHandlers handlers (*p);
    ASSERT_EQ (handlers.userPresets.names.size(), 2);
    p->userPreset = "PAD";
    // The number is worked out from the stored name and its place in the list; with both spellings
    // listed it must point at "PAD" and not at "Pad".
    EXPECT_EQ (handlers.resolvedPresetIndex(), 31 + handlers.userPresets.names.indexOf ("PAD"));

    handlers.removeUserPreset (nameEvent ("PAD"));
    EXPECT_TRUE (presetFolder().getChildFile ("Pad.nbpreset").existsAsFile());
    EXPECT_FALSE (presetFolder().getChildFile ("PAD.nbpreset").exists());
    EXPECT_TRUE (trash.getChildFile ("PAD.nbpreset").existsAsFile()) << "the trash is made when there is none yet";
    EXPECT_EQ (handlers.userPresets.names, juce::StringArray ("Pad"));
}

namespace
{
// The entry of a trashed file as a file manager reads it: Path decoded, DeletionDate as a time.
struct TrashEntry
{
    juce::String path;
    juce::Time deleted;
    bool wellFormed = false;
};

// Returns an entry with wellFormed false unless there are exactly three lines in the fixed order
// and the date has the right shape. The path is filled in before the date is looked at, so it can
// be set even when wellFormed is false.
TrashEntry readEntry (const juce::File& info)
{
    TrashEntry e;
    juce::StringArray lines;
    lines.addLines (info.loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.size() != 3 || lines[0] != "[Trash Info]" || ! lines[1].startsWith ("Path=") || ! lines[2].startsWith ("DeletionDate="))
        return e;
    e.path = juce::URL::removeEscapeChars (lines[1].fromFirstOccurrenceOf ("=", false, false));
    const auto date = lines[2].fromFirstOccurrenceOf ("=", false, false);
    // Local time, no zone: YYYY-MM-DDThh:mm:ss
    if (date.length() != 19 || date[10] != 'T')
        return e;
    // Fixed columns: in 2024-03-05T10:20:30 the year is characters 0 to 3, the month 5 and 6, the
    // day 8 and 9. JUCE counts months from 0, so "03" becomes 2. The final true reads the fields
    // as local time.
    e.deleted = juce::Time (date.substring (0, 4).getIntValue(), date.substring (5, 7).getIntValue() - 1, date.substring (8, 10).getIntValue(),
                            date.substring (11, 13).getIntValue(), date.substring (14, 16).getIntValue(), date.substring (17, 19).getIntValue(), 0, true);
    e.wellFormed = true;
    return e;
}
} // namespace

// A removed preset can be put back by the file manager: the trash holds it with an entry naming
// where it was and when it went; a name already in the trash gets a number.
TEST_F (UserPresetFiles, RemovedPresetsGoToTheTrashWithAnEntryToRestoreThem)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    const auto trash = home.getChildFile (".local/share/Trash");
    // A file left in the trash without an entry, as earlier versions left them.
    trash.getChildFile ("files").createDirectory();
    // This file has no record under "info", so a free name cannot be found by looking at the
    // records alone; the "files" folder has to be checked as well, or this one would be
    // overwritten.
    trash.getChildFile ("files/Pad.nbpreset").replaceWithText ("old");

    // "My Room #1" cleans to "My Room 1". Saving and removing it twice sends the same file name to
    // the trash twice, and "Pad" meets the leftover file from above.
    for (const auto* name : { "My Room #1", "My Room #1", "Pad" })
    {
        handlers.saveUserPreset (nameEvent (name));
        const auto cleaned = UserPresets::cleanName (name);
        const auto original = presetFolder().getChildFile (cleaned + ".nbpreset");
        const auto saved = original.loadFileAsString();
        ASSERT_TRUE (original.existsAsFile());
        const auto before = juce::Time::getCurrentTime();
        handlers.removeUserPreset (nameEvent (cleaned));
        EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset removed: \"" + cleaned + "\""));
        EXPECT_FALSE (original.exists());
    }

    struct Expected { const char* trashed; const char* from; };
    // The number goes before the extension and starts at 2: the second "My Room 1.nbpreset" is
    // stored as "My Room 1.2.nbpreset". Its record still gives the original path without the
    // number, since that is where a restore must put it.
    for (auto& e : { Expected { "My Room 1.nbpreset", "My Room 1.nbpreset" }, Expected { "My Room 1.2.nbpreset", "My Room 1.nbpreset" },
                     Expected { "Pad.2.nbpreset", "Pad.nbpreset" } })
    {
        SCOPED_TRACE (e.trashed);
        EXPECT_TRUE (trash.getChildFile ("files").getChildFile (e.trashed).existsAsFile());
        const auto entry = readEntry (trash.getChildFile ("info").getChildFile (juce::String (e.trashed) + ".trashinfo"));
        ASSERT_TRUE (entry.wellFormed);
        EXPECT_EQ (entry.path, presetFolder().getChildFile (e.from).getFullPathName());
        // Two minutes leave room for a slow run and for the record's whole seconds, yet are far
        // less than a time zone offset, so a time written in UTC would fail wherever local time
        // differs from it.
        EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - entry.deleted).inSeconds()), 120.0);
    }
    EXPECT_EQ (trash.getChildFile ("files/Pad.nbpreset").loadFileAsString(), "old") << "what the trash held stays";
    // Encoding works on the UTF-8 bytes: the accented letter is two bytes and becomes %C3%A9, a
    // space becomes %20 and a percent sign %25. Slashes stay as they are, so the result still
    // reads as a path.
    EXPECT_EQ (nimbrel::trash::encodedPath (juce::String (juce::CharPointer_UTF8 ("/home/a b/Pr\xc3\xa9%set.nbpreset"))),
               "/home/a%20b/Pr%C3%A9%25set.nbpreset");
}

TEST_F (UserPresetFiles, WithoutATrashTheFileIsDeleted)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    handlers.saveUserPreset (nameEvent ("Short Plate"));
    // The place for the trash is a plain file: no trash can be made there.
    home.getChildFile ("data").replaceWithText ("");
    // The path runs through "data", which is a plain file, so creating any folder below it fails,
    // whatever rights the user has.
    const juce::String data = home.getChildFile ("data/share").getFullPathName();
    setenv ("XDG_DATA_HOME", data.toRawUTF8(), 1);
    handlers.removeUserPreset (nameEvent ("Short Plate"));
    // The variable belongs to the whole process. It is cleared before the checks so that later
    // tests find the trash under their own home again.
    unsetenv ("XDG_DATA_HOME");
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset removed: \"Short Plate\""));
    EXPECT_FALSE (presetFolder().getChildFile ("Short Plate.nbpreset").exists());
    // The search covers the whole temporary home, which shows that the preset was deleted and not
    // left somewhere on the way to a trash.
    EXPECT_EQ (home.findChildFiles (juce::File::findFiles, true, "*.nbpreset").size(), 0);
}

// A file on another disk than the home trash goes to that disk's own trash, $topdir/.Trash-<uid>:
// moving it home would copy it across disks. Needs /dev/shm on a disk of its own.
TEST (DesktopTrash, AFileOnAnotherDiskUsesThatDisksTrash)
{
    struct stat shm {}, tmp {};
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // Two paths are on the same disk when their st_dev numbers match. If /dev/shm shared one with
    // the temp folder, there would be no second disk to test against.
    if (stat ("/dev/shm", &shm) != 0 || stat (temp.getFullPathName().toRawUTF8(), &tmp) != 0 || shm.st_dev == tmp.st_dev
        || access ("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not a writable disk of its own";

    const auto folder = juce::File ("/dev/shm").getNonexistentChildFile ("nimbrel-trash-test", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Far Hall.nbpreset");
    file.replaceWithText ("far");
    const auto trash = juce::File ("/dev/shm/.Trash-" + juce::String ((int) getuid()));
    // Remembered before the move, because this trash is shared by everything the user runs: only
    // folders that this test brought into being may be taken away at the end.
    const bool trashExisted = trash.isDirectory();

    // The unique folder name is put in front so that the file cannot meet a namesake already in
    // the shared trash. With a clash it would be stored under a numbered name and the checks below
    // would look at the wrong file.
    const auto name = folder.getFileName() + "-Far Hall.nbpreset";
    const auto moved = folder.getChildFile (name);
    ASSERT_TRUE (file.moveFileTo (moved));
    EXPECT_EQ (nimbrel::trash::moveToTrash (moved), nimbrel::trash::Outcome::trashed);
    const auto inTrash = trash.getChildFile ("files").getChildFile (name);
    const auto info = trash.getChildFile ("info").getChildFile (name + ".trashinfo");
    EXPECT_EQ (inTrash.loadFileAsString(), "far");
    EXPECT_EQ (readEntry (info).path, moved.getFullPathName());

    // Only this test's own file and record are deleted. They must go first, since the folders
    // below can be removed only when empty.
    inTrash.deleteFile();
    info.deleteFile();
    folder.deleteRecursively();
    // Emptied folders only: another run may be using the same trash.
    if (! trashExisted)
        for (auto f : { trash.getChildFile ("files"), trash.getChildFile ("info"), trash })
            f.deleteFile();
}

// A home trash reached through a link (a dotfile set-up) is the user's trash when the link leads
// to a folder of the user's own; a folder another user owns is no trash of ours.
TEST_F (UserPresetFiles, AHomeTrashBehindALinkIsUsedWhenItLeadsToAFolderOfOnesOwn)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    const auto own = home.getChildFile ("dotfiles/Trash");
    ASSERT_TRUE (own.createDirectory());
    // symlink() does not create parent folders, so the place for the link has to exist first.
    ASSERT_TRUE (home.getChildFile (".local/share").createDirectory());
    const auto link = home.getChildFile (".local/share/Trash");
    ASSERT_EQ (::symlink (own.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    handlers.saveUserPreset (nameEvent ("Linked Room"));
    const auto original = presetFolder().getChildFile ("Linked Room.nbpreset");
    const auto saved = original.loadFileAsString();
    handlers.removeUserPreset (nameEvent ("Linked Room"));
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset removed: \"Linked Room\""));
    EXPECT_FALSE (original.exists());
    EXPECT_EQ (own.getChildFile ("files/Linked Room.nbpreset").loadFileAsString(), saved);
    EXPECT_EQ (readEntry (own.getChildFile ("info/Linked Room.nbpreset.trashinfo")).path, original.getFullPathName());
    // The trash is used through the link; replacing the link with a real folder would break the
    // user's set-up.
    EXPECT_TRUE (link.isSymbolicLink());

    // Everything up to here has been checked for an ordinary user too; only the change of owner
    // below needs root.
    if (::getuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    // Root could still write into the folder after this, so permissions alone would not stop the
    // move. Only a comparison of the folder's owner with the current user keeps the file out.
    ASSERT_EQ (::chown (own.getFullPathName().toRawUTF8(), 4242, 4242), 0);
    handlers.saveUserPreset (nameEvent ("Not Mine"));
    handlers.removeUserPreset (nameEvent ("Not Mine"));
    EXPECT_FALSE (own.getChildFile ("files/Not Mine.nbpreset").exists());
    EXPECT_FALSE (own.getChildFile ("info/Not Mine.nbpreset.trashinfo").exists());
    EXPECT_FALSE (presetFolder().getChildFile ("Not Mine.nbpreset").exists()) << "no trash of ours: deleted";
}

// On another disk, the disk's .Trash-<uid> is used only as a folder of the user's own that is not
// a link. One another user planted (a link, or a folder of theirs) is left alone, and the file goes
// to the home trash, copied across and then removed. Runs the removal as an unprivileged user
// (a child process), with root as the other user; needs root and /dev/shm on a disk of its own.
TEST (DesktopTrash, ADisksTrashThatFailsItsChecksFallsBackToTheHomeTrash)
{
    struct stat shm {}, tmp {};
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    if (::getuid() != 0 || stat ("/dev/shm", &shm) != 0 || stat (temp.getFullPathName().toRawUTF8(), &tmp) != 0
        || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs root and /dev/shm on a disk of its own";

    // A user of this run's own, so that no other run's trash is touched.
    const auto user = (uid_t) (40000 + ::getpid() % 20000);
    const auto disk = juce::File ("/dev/shm").getNonexistentChildFile ("nimbrel-trash-checks", "", false);
    // The home lies in the temp folder, on a different disk from the file. A plain rename between
    // the two cannot work, so reaching this trash proves the copy and the removal of the source.
    const auto homeFolder = temp.getNonexistentChildFile ("nimbrel-trash-home", "", false);
    const auto decoy = juce::File ("/dev/shm").getNonexistentChildFile ("nimbrel-trash-decoy", "", false);
    for (auto& f : { disk, homeFolder, decoy })
        ASSERT_TRUE (f.createDirectory());
    // The child gives up root before it moves the file, and removing a file takes write permission
    // on its folder, so the folder has to belong to that user.
    ASSERT_EQ (::chown (disk.getFullPathName().toRawUTF8(), user, user), 0);
    ASSERT_EQ (::chown (homeFolder.getFullPathName().toRawUTF8(), user, user), 0);
    // Set separately because the process's umask may have taken write bits away on creation. The
    // decoy has to be writable by all: otherwise a plain permission error could keep the file out
    // and hide a missing check.
    ASSERT_EQ (::chmod (decoy.getFullPathName().toRawUTF8(), 0777), 0);
    const auto planted = juce::File ("/dev/shm/.Trash-" + juce::String ((int) user));
    const auto homeTrash = homeFolder.getChildFile ("data/Trash");

    struct Case
    {
        const char* what;
        // Runs in the parent, which is root, so whatever it plants belongs to root and not to the
        // user the child becomes.
        std::function<bool()> plant;
    };
    const Case cases[] {
        { "a link to a folder anyone may write", [&] { return ::symlink (decoy.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()) == 0; } },
        { "a folder of another user's", [&] { return ::mkdir (planted.getFullPathName().toRawUTF8(), 0777) == 0 && ::chmod (planted.getFullPathName().toRawUTF8(), 0777) == 0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = disk.getChildFile ("Disk Hall.nbpreset");
        ASSERT_TRUE (file.replaceWithText ("far"));
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), user, user), 0);
        ASSERT_TRUE (c.plant());

        // Dropping root with setuid() cannot be undone, so it happens in a child process and the
        // parent keeps the rights it needs for the next case and for tidying up.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The order is fixed: groups, then group id, then user id. Once the user id has
            // changed, the process may no longer change the other two. Exit code 99 reports that
            // this step failed, apart from any result of the move itself.
            if (::setgroups (0, nullptr) != 0 || ::setgid (user) != 0 || ::setuid (user) != 0)
                ::_exit (99);
            ::setenv ("XDG_DATA_HOME", homeFolder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
            ::_exit (10 + (int) nimbrel::trash::moveToTrash (file));
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        // The child sends the outcome back as its exit code, raised by 10 so that it cannot be
        // mistaken for an ordinary exit of 0 or 1.
        EXPECT_EQ (WEXITSTATUS (status), 10 + (int) nimbrel::trash::Outcome::trashed);

        EXPECT_FALSE (file.exists());
        EXPECT_EQ (homeTrash.getChildFile ("files/Disk Hall.nbpreset").loadFileAsString(), "far");
        EXPECT_EQ (readEntry (homeTrash.getChildFile ("info/Disk Hall.nbpreset.trashinfo")).path, file.getFullPathName());
        // An empty decoy shows that the planted link was not followed.
        EXPECT_EQ (decoy.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
        // Either the link is still in place or the planted folder is still empty. Of the two calls
        // below, unlink() removes the link and rmdir() the folder; the one that does not fit the
        // case simply fails.
        EXPECT_TRUE (planted.isSymbolicLink() || planted.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);

        ::unlink (planted.getFullPathName().toRawUTF8());
        ::rmdir (planted.getFullPathName().toRawUTF8());
        // Cleared between cases, or the second "Disk Hall.nbpreset" would find the name taken and
        // be stored with a number.
        homeTrash.deleteRecursively();
    }
    for (auto& f : { disk, homeFolder, decoy })
        f.deleteRecursively();
}

TEST_F (UserPresetFiles, AVanishedFileIsReportedAndDropsOutOfTheList)
{
    auto p = makeProcessor();
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);
    handlers.saveUserPreset (nameEvent ("Gone"));
    handlers.saveUserPreset (nameEvent ("Kept"));
    // Deleted behind the handlers' back, so their list still has "Gone" at 31 and "Kept" at 32.
    presetFolder().getChildFile ("Gone.nbpreset").deleteFile();
    p->presetIndex = 5;
    p->userPreset = "";
    sink.events.clear();

    handlers.loadPreset (31);
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset NOT loaded (unreadable): \"Gone\""));
    // The failed load rescans the folder and sends only the new list. No presetChanged goes out
    // and the number stays 5, because nothing was loaded. "Kept" has now moved up to 31, which
    // leaves 32 empty.
    ASSERT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));
    EXPECT_EQ (sink.events[0].second["names"].size(), 1);
    EXPECT_EQ (sink.events[0].second["names"][0].toString(), "Kept");
    EXPECT_EQ (p->presetIndex, 5);

    sink.events.clear();
    handlers.loadPreset (32);   // now past the end of the list
    EXPECT_TRUE (sink.events.empty());
}

TEST_F (UserPresetFiles, OnlyPresetIdsAreAppliedButTheListShowsAllKnownIds)
{
    auto p = makeProcessor();
    // mix and centre_mix are known parameters but not part of a preset, drive appears twice, and
    // bogus is no parameter at all.
    writeFile ("Mixy.nbpreset", presetText ("<PARAM id=\"mix\" value=\"0.9\"/><PARAM id=\"centre_mix\" value=\"0.1\"/>"
                                            "<PARAM id=\"drive\" value=\"0.3\"/><PARAM id=\"drive\" value=\"0.6\"/>"
                                            "<PARAM id=\"bogus\" value=\"1\"/>"));
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);
    GestureCounter gestures (*p);
    handlers.loadPreset (31);

    // Both still differ from the file's 0.9 and 0.1, so the load left them alone.
    EXPECT_FLOAT_EQ (raw (*p, "mix"), 0.423f);
    EXPECT_FLOAT_EQ (raw (*p, "centre_mix"), 0.423f);
    // Of two entries for one id the later wins, 0.6 over 0.3, both here and in the list below.
    EXPECT_FLOAT_EQ (raw (*p, "drive"), 0.6f);
    EXPECT_EQ (gestures.begins, 2);

    // The list is built from the file and not from the parameters: it shows 0.9 and 0.1,
    // normalised, although the load did not apply them. Unknown ids are left out.
    const auto values = handlers.userPresetsVar()["values"][0];
    EXPECT_NEAR ((double) values["mix"], p->parameters.getParameter ("mix")->convertTo0to1 (0.9f), 1.0e-6);
    EXPECT_NEAR ((double) values["centre_mix"], p->parameters.getParameter ("centre_mix")->convertTo0to1 (0.1f), 1.0e-6);
    EXPECT_NEAR ((double) values["drive"], 0.6, 1.0e-6);
    EXPECT_FALSE (values.hasProperty ("bogus"));
}

TEST_F (UserPresetFiles, NamesThatCleanToNothingAreNotSaved)
{
    auto p = makeProcessor();
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);
    for (auto* name : { " .. ", "\t", "///" })
    {
        sink.events.clear();
        handlers.saveUserPreset (nameEvent (name));
        EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset NOT saved: \"\"")) << name;
        EXPECT_EQ (sink.ids(), juce::StringArray ("userPresetsChanged"));
    }
    // A bare number in place of the usual event counts as an empty name, so a malformed message
    // ends in a logged refusal.
    handlers.saveUserPreset (juce::var (12));
    EXPECT_TRUE (lastLogLine (*p).endsWith ("user preset NOT saved: \"\""));

    handlers.saveUserPreset (nameEvent ("../../outside"));
    EXPECT_TRUE (presetFolder().getChildFile ("outside.nbpreset").existsAsFile());
    // Counted over the whole home: the typed "../../" neither led out of the preset folder nor
    // left a second copy elsewhere.
    EXPECT_EQ (home.findChildFiles (juce::File::findFiles, true, "*.nbpreset").size(), 1);
}

TEST_F (UserPresetFiles, SavingTakesTheAnchorSideOfALinkedViewedPair)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    setRaw (*p, "expanse", 3.0f);
    setRaw (*p, "rear_expanse", 9.0f);
    setRaw (*p, "rear_reverb_type", 4.0f);
    setRaw (*p, "timbre", 0.25f);
    p->surroundPair = 3;

    handlers.saveUserPreset (nameEvent ("AllLinked"));
    auto v = handlers.userPresets.read ("AllLinked");
    // Holds v by reference, so it also searches the second preset once v is assigned again. An id
    // that is absent gives -1, which none of the expected values equals.
    auto find = [&v] (const char* id) { for (auto& [k, x] : v) if (k == id) return x; return -1.0f; };
    EXPECT_FLOAT_EQ (find ("expanse"), 3.0f);
    EXPECT_FLOAT_EQ (find ("timbre"), 0.25f);

    // The mask has only bit 2 set and the anchor is 2, so the values now come from the rear side.
    p->linkMask = 0x004;
    p->linkAnchor = 2;
    handlers.saveUserPreset (nameEvent ("RearOwn"));
    v = handlers.userPresets.read ("RearOwn");
    // The rear's 9 is stored under the plain id "expanse": a preset file names no side, so it can
    // be loaded whichever side it was saved from. timbre is the same in both files.
    EXPECT_FLOAT_EQ (find ("expanse"), 9.0f);
    EXPECT_FLOAT_EQ (find ("reverb_type"), 4.0f);
    EXPECT_FLOAT_EQ (find ("timbre"), 0.25f);
    EXPECT_EQ (p->presetIndex, 31 + handlers.userPresets.names.indexOf ("RearOwn"));
}

TEST_F (UserPresetFiles, WithoutAVisiblePageFilesAndValuesStillChange)
{
    auto p = makeProcessor();
    RecordingSink sink;
    sink.visible = false;
    PresetPageHandlers handlers (*p, &sink);
    handlers.saveUserPreset (nameEvent ("Quiet"));
    handlers.loadPreset (6);
    // Loading a built-in preset still changes the processor when the page is hidden; only the
    // events are held back.
    EXPECT_TRUE (p->hissEnabled);
    EXPECT_TRUE (presetFolder().getChildFile ("Quiet.nbpreset").existsAsFile());
    EXPECT_TRUE (sink.events.empty());

    // A null sink is allowed. This second object finds "Quiet" from the folder, and the load sets
    // the processor's preset name as usual.
    PresetPageHandlers noPage (*p, nullptr);
    noPage.refreshUserPresets ({});
    noPage.loadPreset (31);
    EXPECT_EQ (p->userPreset, "Quiet");
}

TEST_F (UserPresetFiles, MutatedPresetFilesNeverReachTheParametersAsGarbage)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    handlers.saveUserPreset (nameEvent ("Base"));
    const auto base = presetFolder().getChildFile ("Base.nbpreset").loadFileAsString();
    // Values a number parser may stumble on: 1e39 fits a double but is above the float maximum of
    // about 3.4e38, so narrowing it gives infinity. "<" and "&" break the XML itself.
    const char* tokens[] { "nan", "inf", "-1e39", "1e39", "", "abc", "<", "&", "-0", "99999999999" };

    // The fixed seed repeats the same mutations on every run, so the index printed on a failure
    // leads back to the same text.
    juce::Random rng (42);
    const auto target = presetFolder().getChildFile ("Base.nbpreset");
    for (int i = 0; i < 2000; ++i)
    {
        // Starts from the good text each time; otherwise damage would pile up until every file
        // failed to parse and the values were no longer tested.
        auto text = base;
        // The limit is drawn again before each pass, which gives one to three passes: the first
        // always runs, the second needs a draw of 1 or 2, the third a draw of 2.
        for (int r = 0; r < 1 + rng.nextInt (3); ++r)
        {
            // The text can shrink to nothing through the deletions, and nextInt() needs a limit
            // above zero.
            const int at = rng.nextInt (juce::jmax (1, text.length()));
            switch (rng.nextInt (4))
            {
                case 0:
                {
                    // Replaces what lies between the next two quotes. If the position falls inside
                    // a value, the first quote found is its closing one, and the token lands
                    // between two attributes, which damages the markup instead of a value.
                    const int q1 = text.indexOfChar (at, '"');
                    const int q2 = q1 >= 0 ? text.indexOfChar (q1 + 1, '"') : -1;
                    if (q2 > q1)
                        text = text.substring (0, q1 + 1) + tokens[rng.nextInt ((int) std::size (tokens))] + text.substring (q2);
                    break;
                }
                case 1: text = text.substring (0, at) + text.substring (at + rng.nextInt (100)); break;
                // The new character lies between 1 and 126. Zero is avoided because it would end
                // the string there.
                case 2: text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (1 + rng.nextInt (126))) + text.substring (at + 1); break;
                // Changes the case of up to 30 characters, which may hit tags, attribute names and
                // ids alike.
                case 3: text = text.substring (0, at) + text.substring (at, at + 30).toUpperCase() + text.substring (at + 30); break;
            }
        }
        target.replaceWithText (text);

        // Broken files may return fewer values or none, but never a NaN or an infinity.
        for (auto& [id, v] : handlers.userPresets.read ("Base"))
            ASSERT_TRUE (std::isfinite (v)) << i;
        // Every fourth file, 500 of the 2000, is also loaded into the processor; the others are
        // only read.
        if (i % 4 != 0)
            continue;
        handlers.loadPreset (31);
        handlers.userPresets.names = { "Base" };   // a failed read rescans; keep the file listed
        for (auto* param : p->getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue()) && param->getValue() >= 0.0f && param->getValue() <= 1.0f) << i;
    }
}

namespace
{
// Runs `read` on a thread of its own and reports whether it returned within the limit; a read
// that blocks is left behind, so the test fails instead of hanging.
bool finishesWithin (std::chrono::milliseconds limit, std::function<void()> read)
{
    // The promise is shared with the thread because a blocked read can outlive this call. For the
    // same reason the function passed in must own what it uses and not refer to the caller's
    // locals.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread ([done, read] { read(); done->set_value(); }).detach();
    return finished.wait_for (limit) == std::future_status::ready;
}
} // namespace

// Files that are not what they claim: a FIFO, links to devices that never end, a file past the
// size limit. Listing and reading them never blocks and never reads more than the limit; each
// reads as unreadable, and the good preset beside them (or a link to it) still reads.
TEST_F (UserPresetFiles, FifosDevicesAndOversizedFilesAreUnreadableWithoutBlocking)
{
    writeFile ("Good.nbpreset", presetText ("<PARAM id=\"expanse\" value=\"7\"/>"));
    // The same valid preset followed by 1 << 21, or 2,097,152, spaces. White space after the root
    // is legal XML, so nothing but the size makes this file unreadable.
    writeFile ("Huge.nbpreset", presetText ("<PARAM id=\"expanse\" value=\"7\"/>") + juce::String::repeatedString (" ", 1 << 21));
    const auto path = [this] (const char* name) { return presetFolder().getChildFile (name).getFullPathName(); };
    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here. The file type therefore has to be considered before a plain blocking read.
    ASSERT_EQ (::mkfifo (path ("Fifo.nbpreset").toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", path ("Zero.nbpreset").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/urandom", path ("Random.nbpreset").toRawUTF8()), 0);
    // A link to an ordinary preset must still read, so links cannot simply be refused; what counts
    // is the file they lead to.
    ASSERT_EQ (::symlink (path ("Good.nbpreset").toRawUTF8(), path ("Link.nbpreset").toRawUTF8()), 0);

    struct Case { const char* name; bool readable; };
    for (const auto& c : { Case { "Fifo", false }, Case { "Zero", false }, Case { "Random", false },
                           Case { "Huge", false }, Case { "Good", true }, Case { "Link", true } })
    {
        SCOPED_TRACE (c.name);
        // Shared with the reading thread, which may still write to it after a timeout has ended
        // the test.
        auto values = std::make_shared<UserPresets::Values>();
        ASSERT_TRUE (finishesWithin (std::chrono::seconds (10), [values, name = juce::String (c.name)]
                                     { *values = UserPresets().read (name); }));
        EXPECT_EQ (values->empty(), ! c.readable);
    }

    // The page lists every preset with its values: the listing finishes and shows the good ones.
    auto p = std::shared_ptr<NimbrelProcessor> (makeProcessor());
    auto sink = std::make_shared<RecordingSink>();
    auto handlers = std::make_shared<PresetPageHandlers> (*p, sink.get());
    ASSERT_TRUE (finishesWithin (std::chrono::seconds (10), [handlers] { handlers->refreshUserPresets ({}); }));
    ASSERT_EQ (sink->ids(), juce::StringArray ("userPresetsChanged"));
    const auto listed = sink->events[0].second;
    // All six names are listed, the unreadable ones included, so the user can still see and remove
    // them.
    EXPECT_EQ (listed["names"].size(), 6);
    int withValues = 0;
    for (int i = 0; i < listed["values"].size(); ++i)
        withValues += listed["values"][i].getDynamicObject()->getProperties().size() > 0 ? 1 : 0;
    // Only "Good" and the link to it bring values; the other four have an empty object in their
    // place, which keeps names and values in step.
    EXPECT_EQ (withValues, 2);
}
