/*
 * Plain text constants name metadata key spaces, common keys and full identifiers, and each is a
 * C++17 inline variable, so the whole program shares one object per name and they compare by their
 * text like any std::string.
 */
#pragma once
// Metadata key spaces, common keys and identifiers. An identifier is "<key space>/<key>", so an
// item made from a key space and a key can be found again by identifier, and the other way round.
#include <string>

namespace platform {

using AVMetadataKeySpace = std::string;
using AVMetadataKey = std::string;
using AVMetadataIdentifier = std::string;

// The identifiers below spell their prefix out literally instead of building it from these
// constants, so changing a key space text here also means editing every identifier that starts
// with it.
inline const AVMetadataKeySpace AVMetadataKeySpaceCommon = "common";
inline const AVMetadataKeySpace AVMetadataKeySpaceID3 = "id3";
inline const AVMetadataKeySpace AVMetadataKeySpaceIcy = "icy";
inline const AVMetadataKeySpace AVMetadataKeySpaceQuickTimeMetadata = "quicktime-metadata";
inline const AVMetadataKeySpace AVMetadataKeySpaceiTunes = "itunes";

// Keys of the common key space: what every format's items may also be found under.
inline const AVMetadataKey AVMetadataCommonKeyTitle = "title";
inline const AVMetadataKey AVMetadataCommonKeyArtist = "artist";
inline const AVMetadataKey AVMetadataCommonKeyAlbumName = "albumName";
inline const AVMetadataKey AVMetadataCommonKeyDescription = "description";
inline const AVMetadataKey AVMetadataCommonKeyArtwork = "artwork";
inline const AVMetadataKey AVMetadataCommonKeyCreationDate = "creationDate";

// Each common identifier is "common/" followed by the matching common key above, for example
// "common" + "/" + "albumName" gives "common/albumName", so the two lists must stay in step.
inline const AVMetadataIdentifier AVMetadataCommonIdentifierTitle = "common/title";
inline const AVMetadataIdentifier AVMetadataCommonIdentifierArtist = "common/artist";
inline const AVMetadataIdentifier AVMetadataCommonIdentifierAlbumName = "common/albumName";
inline const AVMetadataIdentifier AVMetadataCommonIdentifierDescription = "common/description";
inline const AVMetadataIdentifier AVMetadataCommonIdentifierArtwork = "common/artwork";
inline const AVMetadataIdentifier AVMetadataCommonIdentifierCreationDate = "common/creationDate";

// ID3 keys are the tag's frame identifiers.
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataSetSubtitle = "id3/TIT3";
// Identifiers compare as exact strings, so case matters: "id3/trck" does not equal "id3/TRCK".
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataTrackNumber = "id3/TRCK";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataComposer = "id3/TCOM";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataConductor = "id3/TPE3";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataInternetRadioStationName = "id3/TRSN";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataMediaType = "id3/TMED";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataYear = "id3/TYER";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataDate = "id3/TDAT";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataContentType = "id3/TCON";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataOfficialAudioSourceWebpage = "id3/WOAS";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataOfficialAudioFileWebpage = "id3/WOAF";
inline const AVMetadataIdentifier AVMetadataIdentifierID3MetadataOfficialArtistWebpage = "id3/WOAR";

// The prefix here is the text of AVMetadataKeySpaceiTunes, "itunes", and the keys after the slash
// are camel case.
inline const AVMetadataIdentifier AVMetadataIdentifieriTunesMetadataTrackSubTitle = "itunes/trackSubTitle";
inline const AVMetadataIdentifier AVMetadataIdentifieriTunesMetadataTrackNumber = "itunes/trackNumber";
inline const AVMetadataIdentifier AVMetadataIdentifieriTunesMetadataComposer = "itunes/composer";
inline const AVMetadataIdentifier AVMetadataIdentifieriTunesMetadataConductor = "itunes/conductor";
inline const AVMetadataIdentifier AVMetadataIdentifieriTunesMetadataDiscCompilation = "itunes/discCompilation";

// The prefix is the whole key space text "quicktime-metadata", hyphen included, up to the slash.
inline const AVMetadataIdentifier AVMetadataIdentifierQuickTimeMetadataComposer = "quicktime-metadata/composer";
inline const AVMetadataIdentifier AVMetadataIdentifierQuickTimeMetadataGenre = "quicktime-metadata/genre";
inline const AVMetadataIdentifier AVMetadataIdentifierQuickTimeMetadataYear = "quicktime-metadata/year";

// The key keeps its mixed case, "StreamUrl", and must be matched in exactly that spelling.
inline const AVMetadataIdentifier AVMetadataIdentifierIcyMetadataStreamURL = "icy/StreamUrl";

}  // namespace platform
