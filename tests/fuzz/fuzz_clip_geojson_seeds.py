"""Writes the fuzz seeds of the clip's GeoJSON reader into a directory: the forms clip() takes (a
geometry, a Feature, a FeatureCollection, null and empty geometries, holes, several polygons), so
that mutations start from valid documents."""

import json
import sys
from pathlib import Path

SQUARE = [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]]
HOLE = [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]
DOCUMENTS = {
    "polygon": {"type": "Polygon", "coordinates": SQUARE},
    "hole": {"type": "Polygon", "coordinates": SQUARE + [HOLE]},
    "multipolygon": {"type": "MultiPolygon",
                     "coordinates": [SQUARE, [[[20, 20], [30, 20], [25, 30], [20, 20]]]]},
    "empty": {"type": "Polygon", "coordinates": []},
    "feature": {"type": "Feature", "properties": {"name": "field"},
                "geometry": {"type": "Polygon", "coordinates": SQUARE}},
    "null_feature": {"type": "Feature", "properties": None, "geometry": None},
    "collection": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
                                                           "coordinates": SQUARE}},
        {"type": "Feature", "properties": {}, "geometry": None}]},
    "geometry_collection": {"type": "GeometryCollection", "geometries": [
        {"type": "Polygon", "coordinates": SQUARE}]},
}


def main(directory):
    out = Path(directory)
    for name, document in DOCUMENTS.items():
        (out / name).write_text(json.dumps(document))


if __name__ == "__main__":
    main(sys.argv[1])
