// Plan records and the zone geometry: fallbacks of the plan rows, the library's archive number,
// the strict zone, and GeoJSON rings turned into points of the unit square.

#include "core/GeoJSONFeature.h"
#include "core/Json.h"
#include "core/LibraryMap.h"
#include "core/MapDetail.h"
#include "core/MapZone.h"
#include "core/PlanCoordinateSpace.h"

#include "support/RecordTestHelpers.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>
#include <utility>

using Rings = QList<QList<QPointF>>;
// QTest::addColumn and QFETCH carry column values through Qt's meta-type system. These
// declarations let a data row hold a whole expected record instead of loose fields.
Q_DECLARE_METATYPE(MapDetail)
Q_DECLARE_METATYPE(LibraryMap)
Q_DECLARE_METATYPE(MapLayer)
Q_DECLARE_METATYPE(PlanCoordinateSpace)

namespace {

// Fills in just the id and the geometry text, because the tests call nothing but
// normalizedPolygons() on the result. The other fields keep their defaults.
MapZone zoneWith(const QByteArray &geojson)
{
    MapZone z;
    z.id = 1;
    z.geojson = QString::fromUtf8(geojson);
    return z;
}

// NaN compares false with every number, itself included, so a guard written as "side <= 0" lets it
// through while "side > 0" stops it. The NaN rows below hold the geometry code to the second
// behaviour.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

} // namespace

// Qt Test pairs each slot with the slot of the same name plus "_data" and runs it once per row. A
// renamed test must take its data slot along, or it runs without its columns.
class tst_PlanRecords : public QObject
{
    Q_OBJECT

private slots:
    // plans() fetches none of these columns itself: checkDecodingRow() does the decoding, so the
    // names "json", "ok" and "expected" have to match what that helper looks up.
    void plans_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<MapDetail>("expected");
        // Without a name the plan is called "Plano " plus its id, so id 7 gives "Plano 7". Absent
        // optional keys stay nullopt and an absent layer list becomes an empty one.
        QTest::newRow("without name") << QByteArray(R"({"id":7,"file_url":"/m.png"})") << true
                                      << MapDetail{7, "Plano 7", "/m.png", std::nullopt, std::nullopt, {}};
        QTest::newRow("name null") << QByteArray(R"({"id":7,"name":null,"file_url":"/m.png"})") << true
                                   << MapDetail{7, "Plano 7", "/m.png", std::nullopt, std::nullopt, {}};
        // The fallback covers a missing or null name and nothing else; an empty string counts as a
        // name and is kept.
        QTest::newRow("empty name kept") << QByteArray(R"({"id":7,"name":"","file_url":"/m.png"})") << true
                                         << MapDetail{7, "", "/m.png", std::nullopt, std::nullopt, {}};
        QTest::newRow("layers") << QByteArray(R"({"id":7,"name":"P","file_url":"/m.png","thumb_url":"/t.png","parent_id":2,)"
                                              R"("layers":[{"id":1,"name":"L","file_url":"/l.png"}]})")
                                << true << MapDetail{7, "P", "/m.png", "/t.png", 2, {MapLayer{1, "L", "/l.png"}}};
        // Both the plan and its layers need a file_url, and one incomplete layer fails the whole
        // plan instead of being dropped from the list. MapDetail{} just fills the column in the
        // failing rows.
        QTest::newRow("without file_url") << QByteArray(R"({"id":7,"name":"P"})") << false << MapDetail{};
        QTest::newRow("layer without file_url") << QByteArray(R"({"id":7,"file_url":"/m.png","layers":[{"id":1,"name":"L"}]})")
                                                << false << MapDetail{};
        // "layers" may be left out, but when it is there it must be an array. An empty object
        // isn't taken for an empty list.
        QTest::newRow("layers as an object") << QByteArray(R"({"id":7,"file_url":"/m.png","layers":{}})") << false << MapDetail{};
    }

    void plans()
    {
        // The fallback name is written back like any name.
        if (const std::optional<MapDetail> m = checkDecodingRow<MapDetail>())
            compareReadsBack(*m);
    }

    void libraryRows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<LibraryMap>("expected");
        QTest::addColumn<bool>("archived");
        // A missing "archived" reads as the number 0, which means not archived.
        QTest::newRow("without archived") << QByteArray(R"({"id":8,"file_url":"/m.png"})") << true
                                          << LibraryMap{8, "Plano 8", "/m.png", {}, {}, {}, {}, 0} << false;
        QTest::newRow("archived 1") << QByteArray(R"({"id":8,"name":"P","file_url":"/m.png","archived":1})") << true
                                    << LibraryMap{8, "P", "/m.png", {}, {}, {}, {}, 1} << true;
        // The raw number is kept and just compared with zero: -2 stays -2 in the record and still
        // counts as archived. A test for 1 or for a positive number would fail this row.
        QTest::newRow("any non-zero number is archived") << QByteArray(R"({"id":8,"name":"P","file_url":"/m.png","archived":-2})")
                                                         << true << LibraryMap{8, "P", "/m.png", {}, {}, {}, {}, -2} << true;
        QTest::newRow("author") << QByteArray(R"({"id":8,"name":"P","file_url":"/m.png","created_by":3,"created_by_username":"ana","archived":0})")
                                << true << LibraryMap{8, "P", "/m.png", {}, {}, 3, "ana", 0} << false;
        // The key takes a JSON number and nothing that merely resembles one: neither true nor "1"
        // is converted to 1, and the whole row is refused.
        QTest::newRow("archived true fails") << QByteArray(R"({"id":8,"file_url":"/m.png","archived":true})") << false << LibraryMap{}
                                             << false;
        QTest::newRow("archived as text fails") << QByteArray(R"({"id":8,"file_url":"/m.png","archived":"1"})") << false
                                                << LibraryMap{} << false;
    }

    void libraryRows()
    {
        QFETCH(bool, archived);
        const std::optional<LibraryMap> m = checkDecodingRow<LibraryMap>();
        // The rows that must not decode end here, since there is no record whose archive state or
        // written form could be compared.
        if (!m)
            return;
        QCOMPARE(m->isArchived(), archived);
        const QJsonObject written = m->toJson();
        // The number goes out as it came in, so -2 is written as -2 and not as 1 or true.
        // Otherwise reading a row and writing it back would change it and the equality below would
        // fail.
        QCOMPARE(written.value(QLatin1StringView("archived")), QJsonValue(m->archivedRaw));
        QCOMPARE(LibraryMap::fromJson(written), *m);
    }

    // Every field of a library row takes part in its equality, so every field must move its hash.
    void libraryRowHashFollowsEveryField_data()
    {
        QTest::addColumn<LibraryMap>("a");
        QTest::addColumn<LibraryMap>("b");
        QTest::addColumn<bool>("equal");
        const LibraryMap full{8, "P", "/m.png", "/t.png", 2, 5, "ana", 0};
        // The base record has a value in every optional field, so each "absent" row really removes
        // something. It is const, so the changes can't leak from one row into the next.
        const auto changed = changedFrom(full);
        changed("id", [](LibraryMap &m) { m.id = 9; });
        changed("name", [](LibraryMap &m) { m.name = "Q"; });
        changed("file", [](LibraryMap &m) { m.fileURL = "/n.png"; });
        changed("thumb", [](LibraryMap &m) { m.thumbURL = "/u.png"; });
        changed("thumb absent", [](LibraryMap &m) { m.thumbURL.reset(); });
        changed("empty thumb", [](LibraryMap &m) { m.thumbURL = QString(); });
        changed("parent", [](LibraryMap &m) { m.parentID = 3; });
        changed("parent absent", [](LibraryMap &m) { m.parentID.reset(); });
        changed("creator", [](LibraryMap &m) { m.createdBy = 6; });
        changed("creator zero", [](LibraryMap &m) { m.createdBy = 0; });
        changed("creator absent", [](LibraryMap &m) { m.createdBy.reset(); });
        changed("creator name", [](LibraryMap &m) { m.createdByUsername = "bea"; });
        changed("creator name absent", [](LibraryMap &m) { m.createdByUsername.reset(); });
        changed("archived", [](LibraryMap &m) { m.archivedRaw = 1; });
        changed("archived as another number", [](LibraryMap &m) { m.archivedRaw = 2; });
        // A swap leaves the same set of values in the record. A hash that merely added or XORed
        // the hashes of its fields would give both records the same result, so the position of a
        // field has to count too.
        changed("file and thumb swapped", [](LibraryMap &m) {
            m.fileURL = "/t.png";
            m.thumbURL = "/m.png";
        });
        changed("parent and creator swapped", [](LibraryMap &m) { std::swap(m.parentID, m.createdBy); });
        // Compares an optional holding 0 with an empty one directly. Hashing the creator as "value
        // or 0" would make these two unequal records collide.
        QTest::newRow("zero creator against none") << LibraryMap{8, "P", "/m.png", {}, {}, 0, {}, 0}
                                                   << LibraryMap{8, "P", "/m.png", {}, {}, {}, {}, 0} << false;
        // The second record is spelled out again instead of copied from the first, so equality and
        // hash must go by the content of the strings and not by shared storage.
        QTest::newRow("same row") << full << LibraryMap{8, "P", "/m.png", "/t.png", 2, 5, "ana", 0} << true;
    }

    void libraryRowHashFollowsEveryField()
    {
        checkHashingRow<LibraryMap>();
        QFETCH(LibraryMap, a);
        QFETCH(LibraryMap, b);
        QFETCH(bool, equal);
        // QSet uses hash and equality together. The second a must be recognised as already
        // present, which leaves {a, b} with size 2 for different records and a single element for
        // equal ones.
        QCOMPARE(QSet<LibraryMap>({a, b, a}).size(), equal ? 1 : 2);
    }

    void layerHashFollowsEveryField_data()
    {
        QTest::addColumn<MapLayer>("a");
        QTest::addColumn<MapLayer>("b");
        QTest::addColumn<bool>("equal");
        const MapLayer layer{1, "Agua", "/l.png"};
        QTest::newRow("id") << layer << MapLayer{2, "Agua", "/l.png"} << false;
        QTest::newRow("name") << layer << MapLayer{1, "Luz", "/l.png"} << false;
        QTest::newRow("file") << layer << MapLayer{1, "Agua", "/k.png"} << false;
        // Name and file are both strings, so this row fails if the hash ignores which of the two a
        // text came from.
        QTest::newRow("name and file swapped") << layer << MapLayer{1, "/l.png", "Agua"} << false;
        QTest::newRow("same layer") << layer << MapLayer{1, "Agua", "/l.png"} << true;
    }

    void layerHashFollowsEveryField() { checkHashingRow<MapLayer>(); }

    void zonesNeedEveryKey_data()
    {
        QTest::addColumn<QString>("dropped");
        // One row per required key; the test builds a complete zone and drops just that key.
        for (const char *key : {"id", "map_id", "name", "type", "geojson", "color", "created_by", "created_at"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void zonesNeedEveryKey()
    {
        QFETCH(QString, dropped);
        QJsonObject zone{{"id", 12}, {"map_id", 7}, {"name", "Cocina"}, {"type", "rectangle"}, {"geojson", "{}"},
                         {"color", "#7c5cff"}, {"created_by", 3}, {"created_at", "t"}};
        // The complete zone has to decode first. Without this check a mistake in the sample itself
        // would make every "missing key" row pass for the wrong reason.
        QVERIFY(tryDecode<QList<MapZone>>(QJsonDocument(QJsonArray{zone}).toJson()));
        zone.remove(dropped);
        // Incomplete zones aren't skipped: the list fails as a whole instead of coming back
        // shorter or empty.
        QVERIFY(!tryDecode<QList<MapZone>>(QJsonDocument(QJsonArray{zone, zone}).toJson()));
    }

    void unitSquarePolygons_data()
    {
        QTest::addColumn<QByteArray>("geojson");
        QTest::addColumn<PlanCoordinateSpace>("space");
        QTest::addColumn<Rings>("expected");
        // With this space x becomes x / 1000 and y becomes 1 - y / 500. The vertical axis is
        // flipped, so the plan's corner (0, 0) lands on (0, 1).
        const PlanCoordinateSpace space{1000, 500};
        QTest::newRow("whole plan")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1000,0],[1000,500],[0,500],[0,0]]]}})")
            << space << Rings{{{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}};
        // 250 / 1000 = 0.25 and 1 - 125 / 500 = 0.75. Positions with fewer than two numbers are
        // left out one by one, and the ring goes on with its remaining points.
        QTest::newRow("third number ignored, short positions skipped")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[250,125,7],[1],[],[500,250]]]}})")
            << space << Rings{{{0.25, 0.75}, {0.5, 0.5}}};
        // 1500 / 1000 = 1.5 and 1 + 50 / 500 = 1.1. Points beyond the edge keep their place,
        // because clamping would bend the shape of a zone that reaches outside.
        QTest::newRow("outside the plan is not clamped")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[1500,-50]]]}})") << space
            << Rings{{{1.5, 1.1}}};
        QTest::newRow("outer ring and hole")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1000,500]],[[500,250]]]}})")
            << space << Rings{{{0, 1}, {1, 0}}, {{0.5, 0.5}}};
        // The third ring holds a single short position, so it ends up empty as well. Empty rings
        // stay in the list, which keeps every ring at the index it has in the geometry.
        QTest::newRow("empty ring keeps its place")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[],[[1000,0]],[[5]]]}})") << space
            << Rings{{}, {{1, 1}}, {}};
        QTest::newRow("no rings") << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[]}})") << space
                                  << Rings{};
        QTest::newRow("feature type not checked")
            << QByteArray(R"({"type":"Anything","properties":{"a":1},"geometry":{"type":"Polygon","coordinates":[[[0,500]]]}})")
            << space << Rings{{{0, 0}}};
        // A width of zero can't be divided by, so x is 0 for both points. The axes are handled
        // apart: y still gives 1 - 125 / 500 = 0.75 and 1 - 375 / 500 = 0.25.
        QTest::newRow("zero width gives x 0")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[250,125],[750,375]]]}})")
            << PlanCoordinateSpace{0, 500} << Rings{{{0, 0.75}, {0, 0.25}}};
        // The result is 0 and not 1, so the flip isn't applied to an axis whose side isn't usable.
        QTest::newRow("negative height gives y 0")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[250,125]]]}})")
            << PlanCoordinateSpace{1000, -500} << Rings{{{0.25, 0}}};
        QTest::newRow("NaN sides give 0")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[250,125]]]}})")
            << PlanCoordinateSpace{notANumber, notANumber} << Rings{{{0, 0}}};
        // The coordinates have the depth of a polygon, so the type name alone decides. The
        // comparison is case-sensitive, as "polygon" shows.
        for (const char *type : {"MultiPolygon", "Point", "LineString", "polygon"}) {
            // QByteArray::replace is case-sensitive and touches just the TYPE placeholder, not the
            // two "type" keys.
            QTest::addRow("%s", type)
                << QByteArray(R"({"type":"Feature","geometry":{"type":"TYPE","coordinates":[[[0,0],[1000,0],[1000,500]]]}})").replace("TYPE", type)
                << space << Rings{};
        }
        // From here on the text can't be read as a polygon feature. The result is an empty list,
        // the same as for a polygon without rings, so a caller can't tell the two apart.
        QTest::newRow("not JSON") << QByteArray("not json") << space << Rings{};
        QTest::newRow("without geometry") << QByteArray(R"({"type":"Feature"})") << space << Rings{};
        QTest::newRow("coordinates two deep")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[0,0],[1,1]]}})") << space << Rings{};
        // A value of the wrong kind discards the whole geometry, while a position that is merely
        // too short is skipped alone.
        QTest::newRow("a text among the numbers")
            << QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,"0"]]]}})") << space << Rings{};
        QTest::newRow("geometry type missing")
            << QByteArray(R"({"type":"Feature","geometry":{"coordinates":[[[0,0]]]}})") << space << Rings{};
        QTest::newRow("a list at the top") << QByteArray("[]") << space << Rings{};
    }

    void unitSquarePolygons()
    {
        QFETCH(QByteArray, geojson);
        QFETCH(PlanCoordinateSpace, space);
        QFETCH(Rings, expected);
        const Rings rings = zoneWith(geojson).normalizedPolygons(space);
        // The sizes are compared before anything is indexed. QCOMPARE leaves the function on a
        // mismatch, so the loops never reach past the end of the expected rings.
        QCOMPARE(rings.size(), expected.size());
        for (qsizetype r = 0; r < rings.size(); ++r) {
            QCOMPARE(rings[r].size(), expected[r].size());
            for (qsizetype p = 0; p < rings[r].size(); ++p) {
                // qFuzzyCompare works with a relative tolerance, which shrinks to nothing when one
                // side is 0. Adding 1 to both sides moves the comparison away from zero.
                QVERIFY2(qFuzzyCompare(rings[r][p].x() + 1, expected[r][p].x() + 1)
                             && qFuzzyCompare(rings[r][p].y() + 1, expected[r][p].y() + 1),
                         qPrintable(QStringLiteral("ring %1 point %2: (%3, %4)").arg(r).arg(p).arg(rings[r][p].x()).arg(rings[r][p].y())));
            }
        }
    }

    // The plan screen writes a zone's geometry and reads it back: the points survive the trip.
    void writtenGeometryReadsBack()
    {
        const GeoJSONFeature feature{QStringLiteral("Feature"),
                                     {QStringLiteral("Polygon"), {{{250, 125}, {750, 125}, {750, 375}, {250, 375}, {250, 125}}}}};
        const std::optional<QByteArray> text = feature.toJsonText();
        QVERIFY(text);
        // The comparison is byte for byte, so it also pins the key order, the compact form and
        // whole numbers written without a decimal point.
        QCOMPARE(*text, QByteArray(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                                   R"([[[250,125],[750,125],[750,375],[250,375],[250,125]]]}})"));
        QCOMPARE(Json::decodeBytes<GeoJSONFeature>(*text), feature);
        const Rings rings = zoneWith(*text).normalizedPolygons({1000, 500});
        // The quarters are exact in binary, so the lists can be compared directly: 750 / 1000 =
        // 0.75 and 1 - 125 / 500 = 0.75.
        QCOMPARE(rings, (Rings{{{0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}, {0.25, 0.75}}}));
    }

    void fractionsKeepTheirFullValue()
    {
        // Each number defeats a different shortcut: 1e-7 becomes 0 with six fixed decimals,
        // 123456789.125 needs twelve significant digits, and 0.1 and 1/3 have no exact binary
        // form.
        const GeoJSONFeature feature{QStringLiteral("Feature"), {QStringLiteral("Polygon"), {{{0.1, 1.0 / 3}, {1e-7, 123456789.125}}}}};
        const GeoJSONFeature back = Json::decodeBytes<GeoJSONFeature>(*feature.toJsonText());
        QCOMPARE(back, feature);
    }

    void nonFiniteCoordinatesAreNotWritten_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("NaN") << notANumber;
        QTest::newRow("infinity") << infinity;
        QTest::newRow("minus infinity") << -infinity;
    }

    void nonFiniteCoordinatesAreNotWritten()
    {
        QFETCH(double, value);
        const GeoJSONFeature feature{QStringLiteral("Feature"), {QStringLiteral("Polygon"), {{{0, 0}, {value, 5}}}}};
        // JSON has no notation for NaN or infinity. One such number makes the whole feature fail
        // to write, so no text with a null or a missing point gets out.
        QCOMPARE(feature.toJsonText(), std::nullopt);
    }

    void coordinateSpaces_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<PlanCoordinateSpace>("expected");
        // The longer side becomes 1000 and the other keeps the proportion: 2000 x 1000 is halved
        // to 1000 x 500, and 750 x 1500 gives 750 * 1000 / 1500 = 500 for the width.
        QTest::newRow("landscape") << 2000.0 << 1000.0 << PlanCoordinateSpace{1000, 500};
        QTest::newRow("portrait") << 750.0 << 1500.0 << PlanCoordinateSpace{500, 1000};
        QTest::newRow("square") << 640.0 << 640.0 << PlanCoordinateSpace{1000, 1000};
        // One unusable side is enough to fall back to the square; the good side isn't used to
        // guess a proportion.
        QTest::newRow("zero side") << 0.0 << 640.0 << PlanCoordinateSpace{1000, 1000};
        QTest::newRow("negative side") << 640.0 << -1.0 << PlanCoordinateSpace{1000, 1000};
        QTest::newRow("NaN side") << notANumber << 640.0 << PlanCoordinateSpace{1000, 1000};
    }

    void coordinateSpaces()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(PlanCoordinateSpace, expected);
        QCOMPARE(PlanCoordinateSpace::forImageSize(width, height), expected);
    }

    void spacesCompareAsNumbers()
    {
        // The extra parentheses are needed because the preprocessor would take the commas inside
        // the braces for separators between macro arguments.
        QVERIFY((PlanCoordinateSpace{1000, 750} == PlanCoordinateSpace{1000, 750}));
        // Equality follows the rules for doubles, so a space with a NaN side isn't equal even to a
        // space built from the same values.
        QVERIFY(!(PlanCoordinateSpace{notANumber, 750} == PlanCoordinateSpace{notANumber, 750}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_PlanRecords)
#include "tst_PlanRecords.moc"
