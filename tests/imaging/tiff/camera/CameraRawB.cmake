# The Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic, Samsung and Mamiya
# converters (their tests share camera/CameraRawTestUtil.cpp, listed in CameraRawA.cmake).
