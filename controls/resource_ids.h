#pragma once
// Numeric ids of the program's images, bitmaps, animations, menus and icon, as the pages and dialogs
// name them. PNG faces live at ":/png/<id>.png", bitmaps at ":/bmp/<id>.png", animation frames under
// ":/anim/<id>/", icon sizes under ":/icon/<id>/"; resources/ holds the files and their generator.
// Sizes are the natural pixel sizes of the drawings; each equals the rectangle its host gives it.

namespace ResourceId {

// PNG button faces and logos (CGdiPlusBitmapResource, CXCmdBtn::m_nImage...).
inline constexpr unsigned kPngMenuNormal = 109;        // menu button, 16 x 16 (small layout)
inline constexpr unsigned kPngMenuHover = 257;
inline constexpr unsigned kPngMenuPressed = 110;
inline constexpr unsigned kPngBackHover = 111;         // Back arrow, 32 x 32
inline constexpr unsigned kPngBackNormal = 112;
inline constexpr unsigned kPngBackPressed = 113;
inline constexpr unsigned kPngBackDisabled = 313;      // Back while it cannot be used (repair, saving)
inline constexpr unsigned kPngFaq = 233;               // FAQ button, 16 x 16, all states
inline constexpr unsigned kPngTips = 235;              // tips button, 16 x 16, all states
inline constexpr unsigned kPngSocial = 276;            // social-page button, 16 x 16, all states
inline constexpr unsigned kPngLogo = 289;              // page logo, 93 x 21, all states
inline constexpr unsigned kPngTipsClose = 303;         // Tips dialog close, 16 x 16
inline constexpr unsigned kPngButtonHover = 310;       // Browse and Cancel, 104 x 26 (medium layout)
inline constexpr unsigned kPngButtonNormal = 311;
inline constexpr unsigned kPngButtonPressed = 312;
inline constexpr unsigned kPngRepairHover = 314;       // Repair, 383 x 99 (large layout)
inline constexpr unsigned kPngRepairNormal = 315;
inline constexpr unsigned kPngRepairPressed = 316;
inline constexpr unsigned kPngSaveHover = 324;         // Save, 383 x 99 (large layout)
inline constexpr unsigned kPngSaveNormal = 325;
inline constexpr unsigned kPngSavePressed = 326;
inline constexpr unsigned kPngNextHover = 330;         // Next arrow, 33 x 32
inline constexpr unsigned kPngNextNormal = 331;
inline constexpr unsigned kPngNextPressed = 332;
inline constexpr unsigned kPngTipsIcon = 337;          // Tips dialog icon, 24 x 24
inline constexpr unsigned kPngAboutLogo = 604;         // About header, 310 x 44
inline constexpr unsigned kPngAboutClose = 605;        // About close, 18 x 18
inline constexpr unsigned kPngAboutOk = 606;           // About OK with its own "OK", 109 x 43

// Bitmaps (loadBitmapResource): list rows and menu items, 16 x 16 with alpha, no pure black pixels,
// so a host that masks black keeps the whole drawing.
inline constexpr unsigned kBmpMenuHelp = 121;
inline constexpr unsigned kBmpMenuUpdate = 122;
inline constexpr unsigned kBmpMenuAbout = 123;
inline constexpr unsigned kBmpMenuSupport = 338;
inline constexpr unsigned kBmpFolder = 328;            // folder rows; "Browse Folder" menu item
inline constexpr unsigned kBmpFile = 329;              // file rows; "Browse File" menu item
inline constexpr unsigned kBmpLanguageChecked = 1055;  // language item when the stored index is 0
inline constexpr unsigned kBmpLanguageUnchecked = 299; // language item otherwise

// Looping animations (CAnimateCtrl::open).
inline constexpr unsigned kAnimRepair = 335;
inline constexpr unsigned kAnimSave = 336;

// Menu tables (loadMenuResource).
inline constexpr unsigned kMenuMain = 120;             // language, help, support, update, about
inline constexpr unsigned kMenuBrowse = 327;           // browse file, browse folder

// Program icon (loadIconResource): 16, 24, 32, 48, 64, 128 and 256 pixels.
inline constexpr unsigned kIconProgram = 102;

} // namespace ResourceId
