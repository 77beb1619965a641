"""save_s3 against moto's S3 server on 127.0.0.1 (s3_server.py), signatures checked.

Every upload is read back with boto3 and opened with GDAL, and its pixels, grid and CRS are held to
save_local's file of the same chain. Each test points TMPDIR at a folder of its own, so the
temporary GeoTIFF is seen to be gone whether the upload worked or not. Multipart uploads use 5 MiB
parts (GRIDMILL_S3_PART_SIZE, S3's smallest, which moto enforces too); the server is asked with
ListMultipartUploads that none is left open.
"""

import re

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from rasters import read_bands, sample_values, write_raster
from s3_server import Keys, anonymous_s3_server, s3_environment, s3_server  # noqa: F401

EXPRESSION = "(B1 - B2) / (B3 + 2000)"
# What GDAL's /vsis3/ reads from its configuration; an upload neither reads nor sets any.
GDAL_S3_OPTIONS = ["AWS_S3_ENDPOINT", "AWS_HTTPS", "AWS_VIRTUAL_HOSTING", "AWS_REGION",
                   "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                   "AWS_NO_SIGN_REQUEST", "CURL_CA_BUNDLE"]


@pytest.fixture
def temporary_folder(tmp_path, monkeypatch):
    """TMPDIR for this test: empty, and expected to stay so."""
    folder = tmp_path / "tmpdir"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


@pytest.fixture(scope="module")
def expected(sample_path, tmp_path_factory):
    """save_local's GeoTIFF of the chain, as (pixels, geotransform, projection)."""
    path = tmp_path_factory.mktemp("expected") / "local.tif"
    gridmill.open(sample_path).algebra(EXPRESSION).save_local(str(path))
    return describe(path)


def describe(path):
    dataset = gdal.Open(str(path))
    return read_bands(path), dataset.GetGeoTransform(), dataset.GetProjection()


def assert_uploaded(server, key, expected, tmp_path):
    downloaded = tmp_path / "downloaded.tif"
    downloaded.write_bytes(server.get(key))
    pixels, geotransform, projection = describe(downloaded)
    np.testing.assert_array_equal(pixels, expected[0])
    assert (geotransform, projection) == expected[1:]
    assert key in server.keys_in(), "stored under the key exactly as given"


def open_uploads(server, bucket=None):
    """The keys of the bucket's multipart uploads that were begun and neither completed nor
    aborted."""
    listing = server.client().list_multipart_uploads(Bucket=bucket or server.bucket)
    return [upload["Key"] for upload in listing.get("Uploads", [])]


def unique_key(request, name):
    """A key of this test's own in the shared bucket."""
    return f"{request.node.name}/{name}"


@pytest.mark.parametrize("name", ["scene.tif", "deeply/nested/folders/scene.tif",
                                  "a folder/with spaces.tif", "ünïcødé/straße 東京.tif",
                                  "reserved+chars=(1)&'!.tif", "dot/./segment.tif",
                                  "dot/dot/../segment.tif", "../up/../../twice.tif"])
@pytest.mark.parametrize("scheme", ["s3://", "/vsis3/"])
def test_round_trip(s3_environment, sample_path, expected, temporary_folder, tmp_path, request,
                    name, scheme):
    key = unique_key(request, name)
    destination = f"{scheme}{s3_environment.bucket}/{key}"
    gridmill.open(sample_path).algebra(EXPRESSION).save_s3(destination)
    assert_uploaded(s3_environment, key, expected, tmp_path)
    assert list(temporary_folder.iterdir()) == []
    # Our own reader finds the object under the same key.
    np.testing.assert_array_equal(gridmill.open(destination).algebra("B1").to_memory().data(),
                                  expected[0][0])


def test_session_token(s3_environment, sample_path, expected, temporary_folder, tmp_path,
                       monkeypatch, request):
    for name, value in s3_environment.session_keys.environment().items():
        monkeypatch.setenv(name, value)
    key = unique_key(request, "scene.tif")
    gridmill.open(sample_path).algebra(EXPRESSION).save_s3(f"s3://{s3_environment.bucket}/{key}")
    assert_uploaded(s3_environment, key, expected, tmp_path)


def test_shared_credentials_file_profile(s3_environment, sample_path, expected, temporary_folder,
                                         tmp_path, monkeypatch, request):
    keys = s3_environment.keys
    credentials = tmp_path / "credentials"
    credentials.write_text("[default]\naws_access_key_id = AKIAWRONG\naws_secret_access_key = x\n"
                           f"[uploader]\naws_access_key_id = {keys.access_key_id}\n"
                           f"aws_secret_access_key = {keys.secret_access_key}\n")
    monkeypatch.delenv("AWS_ACCESS_KEY_ID")
    monkeypatch.delenv("AWS_SECRET_ACCESS_KEY")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(credentials))
    monkeypatch.setenv("AWS_PROFILE", "uploader")
    key = unique_key(request, "scene.tif")
    gridmill.open(sample_path).algebra(EXPRESSION).save_s3(f"s3://{s3_environment.bucket}/{key}")
    assert_uploaded(s3_environment, key, expected, tmp_path)


def test_unsigned_upload(anonymous_s3_server, s3_environment, sample_path, expected,
                         temporary_folder, tmp_path, monkeypatch, request):
    for name, value in anonymous_s3_server.environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("AWS_ACCESS_KEY_ID")
    monkeypatch.delenv("AWS_SECRET_ACCESS_KEY")
    key = unique_key(request, "scene.tif")
    gridmill.open(sample_path).algebra(EXPRESSION).save_s3(
        f"s3://{anonymous_s3_server.bucket}/{key}")
    assert_uploaded(anonymous_s3_server, key, expected, tmp_path)


@pytest.fixture
def noise_source(tmp_path, monkeypatch):
    """A raster of random values whose output takes two or more 5 MiB parts, with parts of that
    size set; returns (source, save_local's output)."""
    source = write_raster(tmp_path / "noise.tif", sample_values("Float32", (1, 1600, 1600), seed=3))
    local = tmp_path / "local.tif"
    gridmill.open(source).algebra("B1 * 3").save_local(str(local))
    assert local.stat().st_size > 5 * 1024 * 1024
    monkeypatch.setenv("GRIDMILL_S3_PART_SIZE", "5")
    return source, local


@pytest.mark.parametrize("name", ["noise.tif", "dot/./dot dot/../ü+.tif"])
def test_multipart_upload(s3_environment, noise_source, temporary_folder, tmp_path, request, name):
    """An output larger than a part goes up in parts: the object's ETag names their count."""
    source, local = noise_source
    key = unique_key(request, name)
    gridmill.open(source).algebra("B1 * 3").save_s3(f"s3://{s3_environment.bucket}/{key}")
    assert_uploaded(s3_environment, key, describe(local), tmp_path)
    parts = -(-local.stat().st_size // (5 * 1024 * 1024))
    etag = s3_environment.client().head_object(Bucket=s3_environment.bucket, Key=key)["ETag"]
    assert etag.endswith(f'-{parts}"')
    assert open_uploads(s3_environment) == []
    assert list(temporary_folder.iterdir()) == []


def wrong_secret(server, monkeypatch):
    """(bucket, secret, the service's answer)"""
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/WRONG/bPxRfiCYSECRETKEY")
    return server.bucket, "wJalrXUtnFEMI/WRONG/bPxRfiCYSECRETKEY", (403, "SignatureDoesNotMatch")


def missing_bucket(server, monkeypatch):
    return "no-such-bucket-here", server.keys.secret_access_key, (404, "NoSuchBucket")


@pytest.mark.parametrize("failure", [wrong_secret, missing_bucket])
@pytest.mark.parametrize("size", [(3, 50, 70), (1, 1600, 1600)], ids=["single-put", "multipart"])
def test_failed_upload(s3_environment, temporary_folder, tmp_path, monkeypatch, request, failure,
                       size):
    source = write_raster(tmp_path / "source.tif", sample_values("Float32", size, seed=5))
    bucket, secret, (status, code) = failure(s3_environment, monkeypatch)
    key = unique_key(request, "scene.tif")
    destination = f"s3://{bucket}/{key}"
    monkeypatch.setenv("GRIDMILL_S3_PART_SIZE", "5")
    message = f"S3 upload failed: {destination}: HTTP {status} {code}"
    with pytest.raises(gridmill.S3Error, match=f"^{re.escape(message)}$") as raised:
        gridmill.open(source).algebra("B1").save_s3(destination)
    assert raised.value.status == status
    assert secret not in str(raised.value)
    assert key not in s3_environment.keys_in()
    assert open_uploads(s3_environment) == []
    assert list(temporary_folder.iterdir()) == []


@pytest.mark.parametrize("destination", ["s3://gridmill-tests", "s3://gridmill-tests/",
                                         "/vsis3/gridmill-tests", "/vsis3/gridmill-tests/"])
def test_path_without_key(s3_environment, sample_path, temporary_folder, destination):
    with pytest.raises(RuntimeError, match=f"^Invalid S3 path: {re.escape(destination)}$"):
        gridmill.open(sample_path).algebra(EXPRESSION).save_s3(destination)
    assert list(temporary_folder.iterdir()) == []


def test_failed_execution_leaves_nothing(s3_environment, temporary_folder, tmp_path, request):
    key = unique_key(request, "scene.tif")
    with pytest.raises(RuntimeError, match="^Cannot open: "):
        gridmill.open(str(tmp_path / "missing.tif")).save_s3(f"s3://{s3_environment.bucket}/{key}")
    assert key not in s3_environment.keys_in()
    assert list(temporary_folder.iterdir()) == []


@pytest.mark.parametrize("succeeds", [True, False], ids=["uploaded", "failed"])
def test_gdal_configuration_untouched(s3_environment, sample_path, temporary_folder, monkeypatch,
                                      request, succeeds):
    monkeypatch.setenv("AWS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt")
    bucket = s3_environment.bucket if succeeds else "no-such-bucket-here"
    destination = f"/vsis3/{bucket}/{unique_key(request, 'scene.tif')}"
    try:
        gridmill.open(sample_path).algebra(EXPRESSION).save_s3(destination)
    except RuntimeError:
        assert not succeeds
    # GDAL falls back to the environment: without it, nothing may answer.
    for name in GDAL_S3_OPTIONS + ["AWS_ENDPOINT_URL", "AWS_CA_BUNDLE",
                                   "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"]:
        monkeypatch.delenv(name, raising=False)
    for name in GDAL_S3_OPTIONS:
        assert gdal.GetConfigOption(name) is None, name
        assert gdal.GetPathSpecificOption(destination, name) is None, name


def test_gdal_configuration_plays_no_part(s3_environment, sample_path, expected,
                                          temporary_folder, tmp_path, request):
    """GDAL's AWS options, even when set, neither send the upload elsewhere nor sign it."""
    options = {"AWS_S3_ENDPOINT": "127.0.0.1:9", "AWS_HTTPS": "NO",  # nothing listens there
               "AWS_VIRTUAL_HOSTING": "FALSE", "AWS_ACCESS_KEY_ID": "AKIAWRONG",
               "AWS_SECRET_ACCESS_KEY": "not-the-secret"}
    for name, value in options.items():
        gdal.SetConfigOption(name, value)
    key = unique_key(request, "scene.tif")
    try:
        gridmill.open(sample_path).algebra(EXPRESSION).save_s3(
            f"s3://{s3_environment.bucket}/{key}")
    finally:
        for name in options:
            gdal.SetConfigOption(name, None)
    assert_uploaded(s3_environment, key, expected, tmp_path)


def test_layout_options_reach_the_object(s3_environment, sample_path, temporary_folder, tmp_path,
                                         request):
    """save_s3 writes what save_local writes with the same options: a COG of uint16, here."""
    chain = gridmill.open(sample_path).algebra(["B1", "B2 - B1"], nodata=0)
    options = {"cog": True, "compress": "zstd", "blocksize": 128, "dtype": "uint16"}
    local = tmp_path / "local.tif"
    chain.save_local(str(local), **options)
    key = unique_key(request, "cog.tif")
    chain.save_s3(f"s3://{s3_environment.bucket}/{key}", **options)
    assert s3_environment.get(key) == local.read_bytes()
    assert list(temporary_folder.iterdir()) == []
