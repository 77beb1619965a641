"""Sources in S3: every result equals the result of the same file read locally, through either
input path, with clear errors for paths, credentials and objects that do not work."""

import numpy as np
import pytest

import gridmill
from rasters import LAYOUT_IDS, LAYOUTS, sample_values, write_layout, write_raster
from s3_server import anonymous_s3_server, s3_environment, s3_server  # noqa: F401

TRIANGLE = ('{"type": "Polygon", "coordinates": [[[500300, 4599900], [501800, 4599000], '
            '[500100, 4598600], [500300, 4599900]]]}')


def band_images(path, band_count, make=lambda chain: chain):
    return np.stack([make(gridmill.open(path)).algebra(f"B{k + 1}").to_memory().data()
                     for k in range(band_count)])


def same_pixels(first, second):
    np.testing.assert_array_equal(first.view(np.uint32), second.view(np.uint32))


def upload(server, local_path, key):
    server.put(key, open(local_path, "rb").read())
    return f"s3://{server.bucket}/{key}"


@pytest.mark.parametrize("mode", ["auto", "gdal"])
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_every_layout_from_s3_equals_the_local_file(s3_environment, tmp_path, monkeypatch,
                                                   layout, mode):
    raster = write_layout(tmp_path, layout)
    url = upload(s3_environment, raster.path, f"layouts/{mode}/{layout['id']}.tif")
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    band_count = layout["shape"][0]
    same_pixels(band_images(url, band_count), band_images(raster.path, band_count))


CHAINS = {
    "reprojected": lambda chain: chain.reproject("EPSG:4326"),
    "clipped": lambda chain: chain.clip(TRIANGLE),
    "reprojected and clipped": lambda chain: chain.clip(TRIANGLE).reproject("EPSG:3857"),
}


@pytest.mark.parametrize("make", CHAINS.values(), ids=CHAINS.keys())
def test_chains_over_s3_equal_the_local_file(s3_environment, sample_raster, make):
    url = upload(s3_environment, sample_raster.path, "chains/sample.tif")
    same_pixels(band_images(url, 3, make), band_images(sample_raster.path, 3, make))


@pytest.mark.parametrize("key", ["nested/deeper/scene.tif", "with spaces/a b.tif",
                                 "non-ascii/éłµ 北.tif", "odd/+plus&amp=eq?.tif",
                                 "dots/./here.tif", "dots/up/../there.tif"])
def test_keys_are_sent_as_they_are_named(s3_environment, sample_raster, key):
    url = upload(s3_environment, sample_raster.path, key)
    for path in (url, f"/vsis3/{s3_environment.bucket}/{key}"):
        same_pixels(gridmill.open(path).algebra("B2").to_memory().data(), sample_raster.pixels[1])


def test_temporary_keys_with_a_session_token(s3_environment, sample_raster, monkeypatch):
    url = upload(s3_environment, sample_raster.path, "session/sample.tif")
    for name, value in s3_environment.session_keys.environment().items():
        monkeypatch.setenv(name, value)
    same_pixels(gridmill.open(url).algebra("B3").to_memory().data(), sample_raster.pixels[2])


def test_unsigned_reads(anonymous_s3_server, sample_raster, monkeypatch, tmp_path):
    url = upload(anonymous_s3_server, sample_raster.path, "public/sample.tif")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(tmp_path / "none"))
    for name, value in anonymous_s3_server.environment().items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "ignored-when-unsigned")
    same_pixels(gridmill.open(url).algebra("B1").to_memory().data(), sample_raster.pixels[0])


def test_a_wrong_secret_is_a_clear_error_without_the_secret(s3_environment, sample_raster,
                                                            monkeypatch):
    url = upload(s3_environment, sample_raster.path, "secret/sample.tif")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret-xyz")
    with pytest.raises(gridmill.S3Error) as raised:
        gridmill.open(url).algebra("B1").to_memory()
    assert raised.value.status == 403
    message = str(raised.value)
    assert message.startswith(f"S3 read failed: {url} bytes 0-")
    assert "HTTP 403" in message
    assert "not-the-secret-xyz" not in message and "Signature=" not in message


def test_a_missing_object_is_an_error_naming_it(s3_environment):
    url = f"s3://{s3_environment.bucket}/no/such/object.tif"
    with pytest.raises(gridmill.S3Error, match=r"^S3 read failed: .* HTTP 404") as raised:
        gridmill.open(url).get_info()
    assert raised.value.status == 404


@pytest.mark.parametrize("path", ["s3://bucket-only", "s3://bucket-only/", "/vsis3/bucket-only"])
def test_a_path_without_a_key_names_no_object(s3_environment, path):
    with pytest.raises(RuntimeError, match=f"^Invalid S3 path: {path}$"):
        gridmill.open(path).get_info()


def test_layouts_the_decoder_does_not_read_come_through_gdal(s3_environment, tmp_path,
                                                              monkeypatch):
    bands = sample_values("Byte", (3, 40, 48), seed=13)
    local = write_raster(tmp_path / "jpeg.tif", bands, dtype="Byte", block=(16, 16),
                         interleave="PIXEL", compress="JPEG")
    url = upload(s3_environment, local, "fallback/jpeg.tif")
    same_pixels(band_images(url, 3), band_images(local, 3))
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    with pytest.raises(gridmill.InputNotSupportedError,
                       match=f"^Direct input cannot decode JPEG compression in {url}$"):
        gridmill.open(url).algebra("B1").to_memory()


def test_a_dask_array_follows_the_object_version(s3_environment, sample_raster, tmp_path):
    pytest.importorskip("dask")
    url = upload(s3_environment, sample_raster.path, "versions/sample.tif")
    chain = gridmill.open(url).algebra("B1 - B2")
    array = chain.to_dask(chunk_rows=16)
    assert chain.to_dask(chunk_rows=16).name == array.name
    same_pixels(array.compute(scheduler="threads"), chain.to_memory().data())
    other = write_raster(tmp_path / "other.tif", sample_values("Float32", (3, 50, 70), seed=5))
    upload(s3_environment, other, "versions/sample.tif")
    assert chain.to_dask(chunk_rows=16).name != array.name
    with pytest.raises(gridmill.SourceChangedError, match=f"^Source changed during execution: {url}$"):
        array.compute(scheduler="threads")
