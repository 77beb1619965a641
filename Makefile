# Two commands do everything on a fresh Debian 12 machine (as root):
#   make test   install what is missing, build, run every suite
#   make demo   install what is missing, build, run the demo on a generated sample
.PHONY: test demo build bootstrap bench format

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@scripts/build

test: build
	@scripts/run-tests

demo: build
	@PYTHONPATH=$(CURDIR)/build/main .venv/bin/python examples/demo.py

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'src/*.cu' 'src/*.cuh' 'tests/native/*.cpp' 'bench/*.cpp')
