"""The `gridmill` command: describe a GeoTIFF, or run a chain over it into a GeoTIFF.

Options follow gdalwarp's and gdal_calc's spellings where one exists. Exit status: 0 done, 1 the
run failed (one line "gridmill: <message>" on standard error), 2 bad arguments, 130 interrupted
(nothing written).
"""

import argparse
import json
import re
import sys

EXAMPLES = """\
examples:
  gridmill info scene.tif
  gridmill run scene.tif -a "(B4 - B3) / (B4 + B3)" --nodata -9999 -o ndvi.tif
  gridmill run scene.tif -a B1 -a B2 -a B3 --ot UInt16 --cog -o rgb.tif
  gridmill run scene.tif --clip field.geojson --fill -9999 -o field.tif
  gridmill run scene.tif -t_srs EPSG:4326 -tr 0.0001 0.0001 -r nearest -o wgs84.tif
  gridmill run s3://bucket/scene.tif -a "B1 * 2" --compress zstd -o s3://bucket/out.tif
  gridmill run red=B04.tif nir=B08.tif -a "(nir - red) / (nir + red)" -o ndvi.tif
  gridmill run B04.tif B11.tif --stack-res 20 20 --stack-r average -a "B2 / B1" -o ratio.tif
"""

# GDAL's type names, as gdal_translate -ot and gdalwarp -ot take them, to NumPy's.
GDAL_TYPE_NAMES = {
    "byte": "uint8", "int8": "int8", "uint16": "uint16", "int16": "int16", "uint32": "uint32",
    "int32": "int32", "float32": "float32", "float64": "float64",
}

INTERRUPTED = 130

# NAME=SRC: a stacked file whose bands go by NAME (NAME_1, NAME_2, ... for several).
NAMED_SOURCE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)=(.+)")


class UsageError(Exception):
    """Arguments that parse but do not make a run."""


def build_parser():
    """The command's parser, and the parser of each subcommand by name."""
    parser = argparse.ArgumentParser(
        prog="gridmill", allow_abbrev=False,
        description="Band algebra, polygon clips and reprojection of GeoTIFFs, on the GPU when "
                    "one is usable.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    info = commands.add_parser(
        "info", allow_abbrev=False, help="describe a GeoTIFF",
        description="Size, bands, types, nodata, CRS, geotransform, storage layout, and whether "
                    "gridmill's direct block input reads the file (else why not).")
    info.add_argument("source", metavar="SRC", help="a local path or s3://bucket/key")
    info.add_argument("--json", action="store_true", help="print one JSON object")

    run = commands.add_parser(
        "run", allow_abbrev=False, help="run a chain into a GeoTIFF",
        description="Algebra, then reprojection, then clips, as the Python Chain runs them.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("sources", metavar="SRC", nargs="+",
                     help="a local path or s3://bucket/key; several stack their bands (B1, B2, "
                          "... in order), and NAME=SRC calls a file's bands NAME")
    run.add_argument("-o", "--output", metavar="DEST", required=True,
                     help="a local path, or s3://bucket/key")
    stack = run.add_argument_group("band stack (several SRC, as gdalbuildvrt -separate)")
    stack.add_argument("--stack-res", nargs=2, type=float, metavar=("X", "Y"),
                       help="the stack's pixel size (default: the finest file's)")
    stack.add_argument("--stack-te", nargs=4, type=float,
                       metavar=("XMIN", "YMIN", "XMAX", "YMAX"),
                       help="the stack's extent (default: the union of the files')")
    stack.add_argument("--stack-r", metavar="METHOD",
                       help="how files on another lattice are resampled (default nearest)")
    stack.add_argument("--stack-ovr", metavar="LEVEL",
                       help="the overview level such files are read at: AUTO (default), NONE or "
                            "a level number")
    algebra = run.add_argument_group("band algebra (gdal_calc)")
    algebra.add_argument("-a", "--calc", dest="expressions", metavar="EXPR", action="append",
                         help="an expression over B1, B2, ...; repeat for several bands")
    algebra.add_argument("--nodata", "--NoDataValue", type=float, metavar="N",
                         help="the algebra's nodata: where a band read holds its nodata")
    clip = run.add_argument_group("clip")
    clip.add_argument("--clip", dest="clips", metavar="FILE|GEOJSON", action="append",
                      help="a GeoJSON file or text; repeat to unite polygons")
    clip.add_argument("--clip-crs", metavar="CRS",
                      help="the polygons' CRS (default: the output's)")
    clip.add_argument("--fill", type=float, metavar="V", help="the value outside the polygons")
    warp = run.add_argument_group("reprojection (gdalwarp)")
    warp.add_argument("--reproject", "-t_srs", dest="target_crs", metavar="CRS",
                      help="the target CRS, e.g. EPSG:4326")
    warp.add_argument("--res", "-tr", nargs=2, type=float, metavar=("X", "Y"),
                      help="the target pixel size")
    warp.add_argument("--te", "-te", nargs=4, type=float,
                      metavar=("XMIN", "YMIN", "XMAX", "YMAX"), help="the target extent")
    warp.add_argument("-r", "--resampling", metavar="METHOD",
                      help="the resampling method (default bilinear)")
    warp.add_argument("--ovr", "-ovr", dest="overviews", metavar="LEVEL",
                      help="AUTO (default: the overview level gdalwarp reads), NONE, or a level "
                           "number (0 = the first overview)")
    warp.add_argument("--dstnodata", type=float, metavar="N",
                      help="the value of target pixels without a source sample (default -9999)")
    output = run.add_argument_group("output")
    output.add_argument("--ot", "-ot", dest="output_type", metavar="TYPE",
                        help="the bands' type: uint8 .. float64, or GDAL's Byte .. Float64")
    output.add_argument("--compress", metavar="C", help="deflate (default), zstd, lzw or none")
    output.add_argument("--level", type=int, metavar="L", help="the compression level")
    output.add_argument("--cog", action="store_true", help="the Cloud-Optimized layout")
    output.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    return parser, {"info": info, "run": run}


def output_type(name):
    """A dtype name from ours or GDAL's spelling ("UInt16", "Byte")."""
    if name is None:
        return "float32"
    if name.lower() not in GDAL_TYPE_NAMES:
        raise UsageError(f"unknown output type '{name}': use one of "
                         + ", ".join(GDAL_TYPE_NAMES))
    return GDAL_TYPE_NAMES[name.lower()]


def clip_text(argument):
    """GeoJSON text given inline (it starts with '{'), else the contents of the file named."""
    if argument.lstrip().startswith("{"):
        return argument
    with open(argument, encoding="utf-8") as file:
        return file.read()


def overview_level(text):
    """-ovr's AUTO, NONE or a level number, as the Python API takes it."""
    return int(text) if text.isdigit() else text


def source_chain(gridmill, args):
    """The one source opened, or the sources stacked."""
    stack_options = {"resolution": args.stack_res, "bounds": args.stack_te,
                     "resampling": args.stack_r, "overviews": args.stack_ovr}
    named = [NAMED_SOURCE.fullmatch(source) for source in args.sources]
    if len(args.sources) == 1 and not named[0]:
        if any(value is not None for value in stack_options.values()):
            raise UsageError("--stack-res, --stack-te, --stack-r and --stack-ovr need several SRC "
                             "or a NAME=SRC")
        return gridmill.open(args.sources[0])
    if any(named) and not all(named):
        raise UsageError("name every stacked SRC (NAME=SRC) or none")
    sources = list(args.sources)
    if all(named):
        names = [match.group(1) for match in named]
        for name in names:
            if names.count(name) > 1:
                raise UsageError(f"the name '{name}' is given to more than one SRC")
        sources = {match.group(1): match.group(2) for match in named}
    options = {key: value for key, value in stack_options.items() if value is not None}
    if "overviews" in options:
        options["overviews"] = overview_level(options["overviews"])
    try:
        return gridmill.stack(sources, **options)
    except ValueError as error:  # a name or grid option the stack cannot take
        raise UsageError(str(error)) from None


def build_chain(gridmill, args):
    """The chain the run's options describe, in the order algebra, reprojection, clips."""
    warp_options = (args.res, args.te, args.resampling, args.overviews, args.dstnodata)
    if args.target_crs is None and any(option is not None for option in warp_options):
        raise UsageError("--res, --te, -r, -ovr and --dstnodata need --reproject (-t_srs)")
    if args.nodata is not None and not args.expressions:
        raise UsageError("--nodata is the algebra's nodata: it needs -a")
    if (args.clip_crs is not None or args.fill is not None) and not args.clips:
        raise UsageError("--clip-crs and --fill need --clip")
    chain = source_chain(gridmill, args)
    if args.expressions:
        expressions = args.expressions[0] if len(args.expressions) == 1 else args.expressions
        chain = chain.algebra(expressions, nodata=args.nodata)
    if args.target_crs is not None:
        warp = {}
        if args.res is not None:
            warp["res_x"], warp["res_y"] = args.res
        if args.te is not None:
            warp["te_xmin"], warp["te_ymin"], warp["te_xmax"], warp["te_ymax"] = args.te
        if args.resampling is not None:
            warp["resampling"] = args.resampling
        if args.overviews is not None:
            warp["overviews"] = overview_level(args.overviews)
        if args.dstnodata is not None:
            warp["nodata"] = args.dstnodata
        chain = chain.reproject(args.target_crs, **warp)
    for clip in args.clips or []:
        chain = chain.clip(clip_text(clip), fill=args.fill or 0.0, crs=args.clip_crs)
    return chain


def save_options(args):
    options = {"dtype": output_type(args.output_type), "cog": args.cog}
    if args.compress is not None:
        options["compress"] = args.compress
    if args.level is not None:
        options["level"] = args.level
    return options


def run_command(gridmill, args):
    options = save_options(args)
    chain = build_chain(gridmill, args)
    # A bar only where someone watches: never into a log file or a pipe.
    options["progress"] = not args.quiet and sys.stderr.isatty()
    destination = args.output
    if destination.startswith(("s3://", "/vsis3/")):
        chain.save_s3(destination, **options)
    else:
        chain.save_local(destination, **options)


def crs_name(wkt):
    """The CRS's name and authority code from its WKT, or "none"."""
    if not wkt:
        return "none"
    name = re.match(r'\s*\w+\["([^"]*)"', wkt)
    authority = re.search(r'(?:AUTHORITY|ID)\["([^"]+)",\s*"?(\w+)"?\]\]\s*$', wkt)
    text = name.group(1) if name else "unnamed"
    return f"{text} ({authority.group(1)}:{authority.group(2)})" if authority else text


def info_lines(path, info):
    bands = []
    for number, (kind, nodata) in enumerate(zip(info["band_types"], info["nodata"]), start=1):
        bands.append(f"  Band {number}: {kind}"
                     + ("" if nodata is None else f", nodata {nodata:g}"))
    block_x, block_y = info["block"]
    layout = (f"tiles of {block_x} x {block_y}" if info["tiled"]
              else f"strips of {block_y} rows")
    direct = info["direct_input"]
    return [
        f"File:          {path}",
        f"Size:          {info['width']} x {info['height']}, {info['count']} band(s)",
        *bands,
        f"CRS:           {crs_name(info['crs'])}",
        "Geotransform:  " + ", ".join(f"{value:.15g}" for value in info["geotransform"]),
        f"Layout:        {layout}, {info['interleave'].lower()} interleave",
        f"Compression:   {info['compression']}, predictor {info['predictor']}",
        f"Overviews:     {info['overviews']}",
        "Direct input:  " + ("yes" if direct is None else f"no ({direct})"),
    ]


def info_command(gridmill, args):
    info = gridmill._gridmill._inspect_source(args.source)
    if args.json:
        print(json.dumps({"path": args.source, **info}, indent=2))
    else:
        print("\n".join(info_lines(args.source, info)))


def main(argv=None):
    parser, subcommands = build_parser()
    args = parser.parse_args(argv)
    command = run_command if args.command == "run" else info_command
    try:
        import gridmill

        command(gridmill, args)
    except UsageError as error:
        subcommands[args.command].error(str(error))  # usage, the message, exit status 2
    except KeyboardInterrupt:
        print("gridmill: interrupted", file=sys.stderr)
        return INTERRUPTED
    except Exception as error:  # the one-line report of any failure of the run
        one_line = " ".join(str(error).split())
        print(f"gridmill: {one_line}", file=sys.stderr)
        return 1
    return 0
